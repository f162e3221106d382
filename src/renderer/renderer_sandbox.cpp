#include "renderer_sandbox.h"

#include <QString>

#include <seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int rendererNiceness = 10;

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

UNINSTRUMENTED std::size_t commandLineLimitMb()
{
    char text[4096];
    const int fd = int(::syscall(SYS_openat, AT_FDCWD, "/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
    if (fd < 0)
        return 0;
    const long length = ::syscall(SYS_read, fd, text, sizeof text - 1);
    ::syscall(SYS_close, fd);
    if (length <= 0)
        return 0;
    text[length] = 0;
    bool next = false;
    for (const char* argument = text; argument < text + length;) {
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

extern "C" UNINSTRUMENTED const char* __asan_default_options()
{
    std::size_t megabytes = commandLineLimitMb();
    if (megabytes == 0)
        return sanitizerOptions;
    sanitizerLimitBytes = megabytes * 1024 * 1024;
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

struct Rule {
    int syscall;
    int error;
};

bool addRule(scmp_filter_ctx filter, int error, int syscall, unsigned count = 0,
             scmp_arg_cmp comparison = {})
{
    // A system call this machine's libseccomp does not know is not there
    // to be used either.
    if (syscall < 0)
        return true;
    const int result = count == 0 ? seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), syscall, 0)
                                  : seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), syscall, 1, comparison);
    return result == 0;
}

// Empty when the filter is in place, else the reason it is not.
QString loadFilter()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return u"the system-call filter could not be set up"_s;
    bool ok = true;
    for (const char* name : {"socket", "socketpair", "connect", "bind", "listen", "accept", "accept4"})
        ok = ok && addRule(filter, EACCES, seccomp_syscall_resolve_name(name));
    for (const char* name : {"fork", "vfork", "execve", "execveat", "ptrace"})
        ok = ok && addRule(filter, EPERM, seccomp_syscall_resolve_name(name));
    // Threads may still be made; a new process may not. clone3 hides its
    // flags in memory the filter cannot read, so it is refused as unknown
    // and the C library falls back to clone.
    ok = ok && addRule(filter, EPERM, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    ok = ok && addRule(filter, ENOSYS, seccomp_syscall_resolve_name("clone3"));
    ok = ok && addRule(filter, ENOSYS, seccomp_syscall_resolve_name("openat2"));
    for (const unsigned long flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND}) {
        ok = ok && addRule(filter, EACCES, SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag));
        ok = ok && addRule(filter, EACCES, SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag));
    }
    for (const char* name : {"creat", "truncate", "unlink", "unlinkat", "rename", "renameat", "renameat2", "mkdir",
                             "mkdirat", "rmdir", "link", "linkat", "symlink", "symlinkat"})
        ok = ok && addRule(filter, EACCES, seccomp_syscall_resolve_name(name));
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

} // namespace

RendererWire::Hello enterSandbox(std::uint64_t addressSpaceBytes)
{
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // Drawing is background work: the agent answering and the spooler come
    // first.
    ::setpriority(PRIO_PROCESS, 0, rendererNiceness);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory alone is larger than any such limit.
    const rlimit space{rlim_t(addressSpaceBytes), rlim_t(addressSpaceBytes)};
    ::setrlimit(RLIMIT_AS, &space);
#else
    (void)addressSpaceBytes;
#endif
    RendererWire::Hello hello;
    hello.note = loadFilter();
    hello.filtered = hello.note.isEmpty();
    return hello;
}

void allowProcessorTime(int seconds)
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit limit{};
    ::getrlimit(RLIMIT_CPU, &limit);
    limit.rlim_cur = used + rlim_t(seconds);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max)
        limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CPU, &limit);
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
