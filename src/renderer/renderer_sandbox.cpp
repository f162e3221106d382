#include "renderer_sandbox.h"

#include <QString>

#include <fontconfig/fontconfig.h>
#include <linux/landlock.h>
#include <seccomp.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <thread>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int rendererNiceness = 10;
// Its descriptors, the font files drawing has open at once, and some room.
constexpr rlim_t maxOpenFiles = 64;

volatile std::sig_atomic_t allocationFailed = 0;

// Code that runs before the sanitizer is ready, or once memory has run
// out, when its bookkeeping would itself need memory: not instrumented, and
// no library call it intercepts.
#if defined(__SANITIZE_ADDRESS__)
#define UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined")))
#else
#define UNINSTRUMENTED
#endif

[[noreturn]] UNINSTRUMENTED void exitOutOfMemory()
{
    ::_exit(RendererWire::outOfMemoryExit);
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's shadow memory would pass an address-space limit at once,
// so a resident-memory limit stands in: past it, allocations fail. Its
// options are read before main, so the limit comes from the command line
// as the kernel recorded it.
std::size_t sanitizerLimitBytes = std::size_t(1024) * 1024 * 1024;
char sanitizerOptions[96] = "allocator_may_return_null=1:soft_rss_limit_mb=1024";

UNINSTRUMENTED bool sameText(const char* a, const char* b)
{
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// The process's command line as the kernel recorded it: arguments, each
// ended by a zero byte; `length` 0 when it cannot be read. No initialiser:
// a constructor would be instrumented.
struct CommandLine {
    char text[4096];
    long length;
};

UNINSTRUMENTED void readCommandLine(CommandLine& line)
{
    line.length = 0;
    const int fd = int(::syscall(SYS_openat, AT_FDCWD, "/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
    if (fd < 0)
        return;
    line.length = ::syscall(SYS_read, fd, line.text, sizeof line.text - 1);
    ::syscall(SYS_close, fd);
    if (line.length < 0)
        line.length = 0;
    line.text[line.length] = 0;
}

UNINSTRUMENTED bool commandLineHas(const char* flag)
{
    CommandLine line;
    readCommandLine(line);
    for (const char* argument = line.text; argument < line.text + line.length;) {
        if (sameText(argument, flag))
            return true;
        while (*argument)
            ++argument;
        ++argument;
    }
    return false;
}

UNINSTRUMENTED std::size_t commandLineLimitMb()
{
    CommandLine line;
    readCommandLine(line);
    bool next = false;
    for (const char* argument = line.text; argument < line.text + line.length;) {
        if (next) {
            std::size_t value = 0;
            for (const char* digit = argument; *digit >= '0' && *digit <= '9' && value < 1000000; ++digit)
                value = value * 10 + std::size_t(*digit - '0');
            return value;
        }
        next = sameText(argument, "--address-space-mb");
        while (*argument)
            ++argument;
        ++argument;
    }
    return 0;
}

// A template forks its job renderers, so it must stay single-threaded: the
// sanitizer's limit, which its own thread keeps, is left out, and each job
// renderer watches its memory with a thread of its own instead.
bool sanitizerLimitWatched = false;

extern "C" UNINSTRUMENTED const char* __asan_default_options()
{
    std::size_t megabytes = commandLineLimitMb();
    if (megabytes != 0)
        sanitizerLimitBytes = megabytes * 1024 * 1024;
    if (commandLineHas("--template")) {
        sanitizerLimitWatched = true;
        sanitizerOptions[sizeof "allocator_may_return_null=1" - 1] = 0;
        return sanitizerOptions;
    }
    if (megabytes == 0)
        return sanitizerOptions;
    char digits[16];
    int count = 0;
    for (; megabytes > 0 && count < 15; megabytes /= 10)
        digits[count++] = char('0' + megabytes % 10);
    char* end = sanitizerOptions + sizeof "allocator_may_return_null=1:soft_rss_limit_mb=" - 1;
    while (count > 0)
        *end++ = digits[--count];
    *end = 0;
    return sanitizerOptions;
}

UNINSTRUMENTED bool nearSanitizerLimit()
{
    // Within a sixteenth of the limit: what failed was most likely the
    // allocation that would have passed it.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return std::size_t(usage.ru_maxrss) * 1024 > sanitizerLimitBytes / 16 * 15;
}
#endif

UNINSTRUMENTED void onFatalSignal(int signal)
{
    if (allocationFailed)
        exitOutOfMemory();
#if defined(__SANITIZE_ADDRESS__)
    if (nearSanitizerLimit())
        exitOutOfMemory();
#endif
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

// What the filter lets through is what drawing was seen to use, in named
// sets; any other call ends the process (SIGSYS).
using Rules = std::vector<std::pair<int, std::vector<scmp_arg_cmp>>>;

int call(const char* name)
{
    return seccomp_syscall_resolve_name(name);
}

Rules allowed(pid_t self)
{
    constexpr scmp_datum_t noExec = PROT_EXEC;
    // O_TMPFILE's own bit: O_TMPFILE also sets O_DIRECTORY, which reading
    // a folder needs.
    constexpr scmp_datum_t writing = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | 020000000;
    Rules rules;
    const auto any = [&](std::initializer_list<const char*> names) {
        for (const char* name : names)
            rules.push_back({call(name), {}});
    };
    // Memory: the allocator and mapped font files, never executable, so
    // no new code can be made to run.
    any({"brk", "munmap", "mremap", "madvise"});
    rules.push_back({SCMP_SYS(mmap), {SCMP_A2(SCMP_CMP_MASKED_EQ, noExec, 0)}});
    rules.push_back({SCMP_SYS(mprotect), {SCMP_A2(SCMP_CMP_MASKED_EQ, noExec, 0)}});
    // Reading already-open descriptors and font files: opens for reading
    // only, and the descriptor flags the libraries set on what they open.
    any({"read", "pread64", "readv", "lseek", "close", "fstat", "newfstatat", "statx", "access", "faccessat",
         "faccessat2", "getdents64"});
    rules.push_back({SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, writing, 0)}});
    for (const scmp_datum_t command : {F_GETFD, F_SETFD, F_GETFL})
        rules.push_back({SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, command)}});
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime opens its files (/proc/self/statm, every
    // moment, from its own thread) with the older call.
    rules.push_back({SCMP_SYS(open), {SCMP_A1(SCMP_CMP_MASKED_EQ, writing, 0)}});
#endif
    // Answering: the wire (3) and standard error, the agent's pipe (2).
    for (const scmp_datum_t fd : {2, 3})
        rules.push_back({SCMP_SYS(write), {SCMP_A0(SCMP_CMP_EQ, fd)}});
    // Its own limits, read but never changed.
    for (const scmp_datum_t pid : {scmp_datum_t(0), scmp_datum_t(self)})
        rules.push_back({call("prlimit64"), {SCMP_A0(SCMP_CMP_EQ, pid), SCMP_A2(SCMP_CMP_EQ, 0)}});
    // Time, and its own processor time.
    any({"clock_gettime", "clock_getres", "gettimeofday", "time", "nanosleep", "clock_nanosleep"});
    for (const scmp_datum_t who : {RUSAGE_SELF, RUSAGE_THREAD})
        rules.push_back({SCMP_SYS(getrusage), {SCMP_A0(SCMP_CMP_EQ, who)}});
    // Threads, in this process only: clone must share the thread group.
    any({"futex", "set_robust_list", "rseq", "sched_yield", "gettid", "sched_getaffinity"});
    rules.push_back({SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)}});
    // Exit.
    any({"exit", "exit_group", "restart_syscall"});
    // Signals, to itself only.
    any({"rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "getpid"});
    rules.push_back({SCMP_SYS(kill), {SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(self))}});
    rules.push_back({SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(self))}});
    return rules;
}

// Calls a library makes to see what it may use, and copes without.
struct Probe {
    const char* name;
    int error;
    std::vector<scmp_arg_cmp> arguments;
};
std::vector<Probe> probes()
{
    return {
        // glibc makes threads with clone3 first and falls back to clone,
        // whose flags the filter can read (clone3 keeps them in memory).
        {"clone3", ENOSYS, {}},
        // isatty(), asked of standard error before a library colours a
        // warning: not a terminal.
        {"ioctl", EPERM, {SCMP_A1(SCMP_CMP_EQ, TCGETS)}},
    };
}

// Empty when the filter is in place, else the reason it is not.
QString loadFilter()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter)
        return u"the system-call filter could not be set up"_s;
    // The architecture is checked before any call: a call made through
    // another architecture's numbers ends the process.
    bool ok = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0
              // Every thread, also one a library started before.
              && seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    for (const auto& [syscall, arguments] : allowed(::getpid())) {
        // A call this machine's libseccomp does not know is not there to
        // be used either.
        if (syscall >= 0)
            ok = ok && seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, syscall, unsigned(arguments.size()),
                                              arguments.data()) == 0;
    }
    for (const Probe& probe : probes()) {
        const int syscall = call(probe.name);
        if (syscall >= 0)
            ok = ok && seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(probe.error), syscall,
                                              unsigned(probe.arguments.size()), probe.arguments.data()) == 0;
    }
    QString note;
    if (!ok) {
        note = u"the system-call filter could not be built"_s;
    } else if (const int result = seccomp_load(filter); result != 0) {
        note = u"the kernel refused the system-call filter ("_s + QString::fromLocal8Bit(std::strerror(-result))
               + u")"_s;
    }
    seccomp_release(filter);
    return note;
}

// The folders fonts and the PDF library's data are read from after the
// start: fontconfig's own (font folders, its caches and configuration)
// and poppler's data. None that holds, or is held by, the user's home.
std::vector<std::string> readableFolders()
{
    std::vector<std::string> folders;
    std::string home;
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
        home = user->pw_dir;
    const auto inside = [](const std::string& path, const std::string& folder) {
        return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0
               && (path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/');
    };
    const auto add = [&](const std::string& folder) {
        if (folder.empty() || folder.front() != '/')
            return;
        if (!home.empty() && (inside(folder, home) || inside(home, folder)))
            return;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    FcConfig* config = FcConfigGetCurrent();
    for (FcStrList* list : {FcConfigGetFontDirs(config), FcConfigGetCacheDirs(config), FcConfigGetConfigDirs(config)}) {
        if (!list)
            continue;
        while (FcChar8* folder = FcStrListNext(list))
            add(reinterpret_cast<const char*>(folder));
        FcStrListDone(list);
    }
    add("/etc/fonts");
    add("/usr/share/poppler");
    add("/usr/local/share/poppler");
    return folders;
}

// Worked out once in a template (it asks fontconfig and the user database),
// then used by every job renderer it forks.
std::vector<std::string> knownFolders;
bool foldersKnown = false;

std::vector<std::string> foldersToRead()
{
    std::vector<std::string> folders = foldersKnown ? knownFolders : readableFolders();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer measures the process's memory from /proc/self/statm.
    folders.push_back("/proc/" + std::to_string(::getpid()));
#endif
    return folders;
}

// Every file-system right Landlock knows of at its ABI `abi`.
std::uint64_t landlockRights(long abi)
{
    std::uint64_t rights = (std::uint64_t(1) << 13) - 1; // execute .. make symbolic link
    if (abi >= 2)
        rights |= std::uint64_t(1) << 13; // refer
    if (abi >= 3)
        rights |= std::uint64_t(1) << 14; // truncate
    if (abi >= 5)
        rights |= std::uint64_t(1) << 15; // ioctl on devices
    return rights;
}

// Empty when file reads are confined, else the reason they are not.
QString confineFiles()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1)
        return u"this kernel has no Landlock ("_s + QString::fromLocal8Bit(std::strerror(errno)) + u")"_s;
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = landlockRights(abi);
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0)
        return u"Landlock refused a rule set ("_s + QString::fromLocal8Bit(std::strerror(errno)) + u")"_s;
    for (const std::string& folder : foldersToRead()) {
        const int fd = ::open(folder.c_str(), O_PATH | O_CLOEXEC | O_DIRECTORY);
        if (fd < 0)
            continue; // not on this machine
        landlock_path_beneath_attr beneath{};
        beneath.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
        beneath.parent_fd = fd;
        ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
        ::close(fd);
    }
    const long restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0);
    const int error = errno;
    ::close(ruleset);
    if (restricted != 0)
        return u"Landlock refused to confine the renderer ("_s + QString::fromLocal8Bit(std::strerror(error)) + u")"_s;
    return {};
}

void setHardLimit(int resource, rlim_t value)
{
    const rlimit limit{value, value};
    ::setrlimit(resource, &limit);
}

// The walls that every renderer keeps, a template too.
void setCommonWalls(const SandboxLimits& limits)
{
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // Nothing of the same user may read or write its memory: it holds a
    // customer's label (a template, the image of every later one).
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Hard limits, so that nothing in the process can raise them again.
    setHardLimit(RLIMIT_CORE, 0);
    setHardLimit(RLIMIT_FSIZE, 0); // it writes no file
    setHardLimit(RLIMIT_NOFILE, maxOpenFiles);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory alone is larger than any such limit.
    setHardLimit(RLIMIT_AS, rlim_t(limits.addressSpaceBytes));
#else
    (void)limits;
#endif
}

#if defined(__SANITIZE_ADDRESS__)
// In a job renderer of a template, the sanitizer's limit (see above).
void watchSanitizerLimit()
{
    if (!sanitizerLimitWatched)
        return;
    std::thread([] {
        for (;;) {
            if (nearSanitizerLimit())
                exitOutOfMemory();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }).detach();
}
#endif

} // namespace

void enterTemplate(const SandboxLimits& limits)
{
    setCommonWalls(limits);
    knownFolders = readableFolders();
    foldersKnown = true;
}

RendererWire::Hello enterSandbox(const SandboxLimits& limits)
{
    setCommonWalls(limits);
    // Drawing is background work: the agent answering and the spooler come
    // first.
    ::setpriority(PRIO_PROCESS, 0, rendererNiceness);
    // The process draws one job: its processor time is that job's. Past
    // it the kernel ends the process (SIGKILL, as soft and hard are one).
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    setHardLimit(RLIMIT_CPU, rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1 + rlim_t(limits.cpuSeconds));

    RendererWire::Hello hello;
    hello.filesNote = confineFiles();
    hello.confined = hello.filesNote.isEmpty();
#if defined(__SANITIZE_ADDRESS__)
    // Started once the files are confined: Landlock holds only the threads
    // made after it.
    watchSanitizerLimit();
#endif
    hello.note = loadFilter();
    hello.filtered = hello.note.isEmpty();
    return hello;
}

void reportMemoryExhaustion()
{
    std::set_new_handler([] { exitOutOfMemory(); });
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS})
        ::sigaction(signal, &action, nullptr);
}

bool takeAllocationFailure()
{
#if defined(__SANITIZE_ADDRESS__)
    if (nearSanitizerLimit())
        allocationFailed = 1;
#endif
    const bool failed = allocationFailed != 0;
    allocationFailed = 0;
    return failed;
}

#if !defined(__SANITIZE_ADDRESS__)
// Every allocation of the process, its libraries' included, passes here:
// the C library's allocator, with a note when it fails, so that a library
// that aborts on a failed allocation is seen to have run out of memory.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);

void* malloc(size_t size)
{
    void* pointer = __libc_malloc(size);
    if (!pointer && size)
        allocationFailed = 1;
    return pointer;
}

void* calloc(size_t count, size_t size)
{
    void* pointer = __libc_calloc(count, size);
    if (!pointer && count && size)
        allocationFailed = 1;
    return pointer;
}

void* realloc(void* old, size_t size)
{
    void* pointer = __libc_realloc(old, size);
    if (!pointer && size)
        allocationFailed = 1;
    return pointer;
}
}
#endif
