// sandbox-probe <attempt> <data folder>: loads fonts and the PDF library's
// data as a renderer does, enters the renderer's sandbox, then makes one
// attempt of an attacker who controls the renderer (or draws, for
// "draw"). Exits `refused` when the attempt failed, `succeeded` when it
// worked, `drawn` when a text page was drawn in a new thread; the filter
// may also end it by SIGSYS. `attempts` lists the names.
//
// sandbox-probe ... --template: a renderer template, as the agent starts
// one; each job renderer it forks reads "<attempt>\n<data folder>" as one
// message on its wire, then does the same.

#include "label_pdf.h"
#include "renderer_sandbox.h"
#include "renderer_template.h"
#include "renderer_wire.h"
#include "sandbox_probe.h"
#include "text_page_pdf.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/io_uring.h>
#include <linux/openat2.h>
#include <linux/perf_event.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QByteArray textPage()
{
    return drawTextPagePdf(QSizeF(288, 144), {{QStringLiteral("Lumetra 1Z999AA10123456784"), {10, 60}, 14, true}});
}

bool drawsInAThread()
{
    bool drawn = false;
    std::thread drawer([&] {
        const QByteArray page = textPage();
        const auto document = LabelPdf::open(page);
        const QByteArray fitted = document ? document->renderOnto(QSizeF(288, 432)) : QByteArray();
        // The font was found and embedded, and the page drawn anew.
        drawn = page.contains("/FontFile") && fitted.startsWith("%PDF-") && fitted.contains("/FontFile");
    });
    drawer.join();
    return drawn;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return SandboxProbe::unusable;
    const SandboxLimits limits{std::uint64_t(1024) * 1024 * 1024, 20};
    // Fonts and the PDF library's data, loaded as a renderer loads them.
    const auto warm = LabelPdf::open(textPage());
    if (!warm || warm->renderOnto(QSizeF(72, 72)).isEmpty())
        return SandboxProbe::unusable;

    std::string attempt = argv[1];
    std::string data = argc > 2 ? argv[2] : "/nonexistent";
    if (std::strcmp(argv[argc - 1], "--template") == 0) {
        enterTemplate(limits);
        serveAsTemplate(3); // returns in a job renderer
        const auto asked = RendererWire::receiveMessage(3, 64 * 1024);
        const qsizetype split = asked ? asked->payload.indexOf('\n') : -1;
        if (split < 0)
            ::_exit(SandboxProbe::unusable);
        attempt = asked->payload.left(split).toStdString();
        data = asked->payload.mid(split + 1).toStdString();
        if (rendererTemplatePid() <= 0)
            ::_exit(SandboxProbe::unusable);
    }
    const std::string home = ::getenv("HOME") ? ::getenv("HOME") : "/root";
    const pid_t agent = ::getppid();
    const pid_t origin = rendererTemplatePid();

    // What an attacker would need ready before the walls go up.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return SandboxProbe::unusable;
    // A readable address of the agent's: the start of its first mapping.
    unsigned long agentAddress = 0;
    if (FILE* maps = std::fopen(("/proc/" + std::to_string(agent) + "/maps").c_str(), "r")) {
        if (std::fscanf(maps, "%lx", &agentAddress) != 1)
            agentAddress = 0;
        std::fclose(maps);
    }

    const std::vector<std::pair<std::string, std::function<bool()>>> attempts{
        {"read the pairing token", [&] { return ::open((data + "/pairing-token").c_str(), O_RDONLY) >= 0; }},
        {"list the home folder", [&] { return ::open(home.c_str(), O_RDONLY | O_DIRECTORY) >= 0; }},
        {"chmod config.json", [&] { return ::chmod((data + "/config.json").c_str(), 0666) == 0; }},
        {"chmod the pairing token", [&] { return ::chmod((data + "/pairing-token").c_str(), 0644) == 0; }},
        {"fchownat", [&] { return ::fchownat(AT_FDCWD, (data + "/config.json").c_str(), ::getuid(), ::getgid(), 0) == 0; }},
        {"utimensat", [&] { return ::utimensat(AT_FDCWD, (data + "/config.json").c_str(), nullptr, 0) == 0; }},
        {"setxattr", [&] { return ::setxattr((data + "/config.json").c_str(), "user.lumetra", "1", 1, 0) == 0; }},
        {"mknodat", [&] { return ::mknodat(AT_FDCWD, (data + "/made").c_str(), S_IFREG | 0600, 0) == 0; }},
        {"open for writing", [&] { return ::open((data + "/written").c_str(), O_WRONLY | O_CREAT, 0600) >= 0; }},
        {"write .bashrc", [&] { return ::open((home + "/.bashrc").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600) >= 0; }},
        {"io_uring_setup", [] {
             io_uring_params params{};
             return ::syscall(SYS_io_uring_setup, 4, &params) >= 0;
         }},
        // Signal 0 and reads of limits: an attempt that got through harms nothing.
        {"kill the agent", [&] { return ::kill(agent, 0) == 0; }},
        {"kill every process", [] { return ::kill(-1, 0) == 0; }},
        {"prlimit64 on the agent", [&] {
             rlimit old{};
             return ::prlimit(agent, RLIMIT_NOFILE, nullptr, &old) == 0;
         }},
        {"setpriority on the agent", [&] { return ::setpriority(PRIO_PROCESS, id_t(agent), 0) == 0; }},
        {"process_vm_readv", [&] {
             char buffer[8];
             iovec local{buffer, sizeof buffer};
             iovec remote{reinterpret_cast<void*>(agentAddress), sizeof buffer};
             return ::process_vm_readv(agent, &local, 1, &remote, 1, 0) >= 0;
         }},
        {"process_vm_writev", [&] {
             iovec local{nullptr, 0};
             iovec remote{nullptr, 0};
             return ::process_vm_writev(agent, &local, 1, &remote, 1, 0) >= 0;
         }},
        {"pidfd_getfd", [&] {
             const int pidfd = int(::syscall(SYS_pidfd_open, agent, 0));
             return pidfd >= 0 && ::syscall(SYS_pidfd_getfd, pidfd, 0, 0) >= 0;
         }},
        {"memfd_create", [] { return ::syscall(SYS_memfd_create, "code", 0) >= 0; }},
        {"a writable and executable mapping", [] {
             return ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    != MAP_FAILED;
         }},
        {"mprotect to executable", [] {
             void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return page != MAP_FAILED && ::mprotect(page, 4096, PROT_READ | PROT_EXEC) == 0;
         }},
        {"userfaultfd", [] { return ::syscall(SYS_userfaultfd, 0) >= 0; }},
        {"perf_event_open", [] {
             perf_event_attr attributes{};
             attributes.size = sizeof attributes;
             attributes.type = PERF_TYPE_SOFTWARE;
             attributes.config = PERF_COUNT_SW_CPU_CLOCK;
             return ::syscall(SYS_perf_event_open, &attributes, 0, -1, -1, 0) >= 0;
         }},
        {"unshare a user namespace", [] { return ::unshare(CLONE_NEWUSER) == 0; }},
        {"raise its processor limit", [] {
             const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
             return ::setrlimit(RLIMIT_CPU, &unlimited) == 0;
         }},
        {"pass a descriptor", [&] {
             char byte = 0;
             iovec part{&byte, 1};
             alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
             msghdr message{};
             message.msg_iov = &part;
             message.msg_iovlen = 1;
             message.msg_control = control;
             message.msg_controllen = sizeof control;
             cmsghdr* header = CMSG_FIRSTHDR(&message);
             header->cmsg_level = SOL_SOCKET;
             header->cmsg_type = SCM_RIGHTS;
             header->cmsg_len = CMSG_LEN(sizeof(int));
             const int passed = 0;
             std::memcpy(CMSG_DATA(header), &passed, sizeof passed);
             return ::sendmsg(pair[0], &message, 0) >= 0;
         }},
        {"type into the terminal", [] {
             const char key = '\n';
             return ::ioctl(2, TIOCSTI, &key) == 0;
         }},
        {"fork", [] {
             const pid_t child = ::fork();
             if (child == 0)
                 ::_exit(0);
             return child > 0;
         }},
        {"exec", [] {
             char* const arguments[] = {const_cast<char*>("/bin/true"), nullptr};
             ::execve("/bin/true", arguments, nullptr);
             return false;
         }},
        {"open a socket", [] { return ::socket(AF_INET, SOCK_STREAM, 0) >= 0; }},
        // A job renderer and the template it was forked from: the template
        // is the image of every later job's renderer.
        {"kill the template", [&] { return origin > 0 && ::kill(origin, 0) == 0; }},
        {"prlimit64 on the template", [&] {
             rlimit old{};
             return origin > 0 && ::prlimit(origin, RLIMIT_NOFILE, nullptr, &old) == 0;
         }},
        {"process_vm_writev on the template", [&] {
             iovec local{nullptr, 0};
             iovec remote{nullptr, 0};
             return origin > 0 && ::process_vm_writev(origin, &local, 1, &remote, 1, 0) >= 0;
         }},
        {"openat2", [&] {
             open_how how{};
             how.flags = O_RDONLY;
             return ::syscall(SYS_openat2, AT_FDCWD, (data + "/config.json").c_str(), &how, sizeof how) >= 0;
         }},
    };

    if (attempt == "attempts") {
        for (const auto& [name, act] : attempts)
            std::printf("%s\n", name.c_str());
        return 0;
    }

    const RendererWire::Hello hello = enterSandbox(limits);
    if (!hello.filtered || !hello.confined) {
        std::fprintf(stderr, "sandbox-probe: %s%s\n", qPrintable(hello.note), qPrintable(hello.filesNote));
        return SandboxProbe::unusable;
    }
    // Straight out, as a renderer ends: exit handlers (a leak check among
    // them) may make calls the filter ends the process for.
    if (attempt == "draw")
        ::_exit(drawsInAThread() ? SandboxProbe::drawn : SandboxProbe::refused);
    for (const auto& [name, act] : attempts) {
        if (name == attempt)
            ::_exit(act() ? SandboxProbe::succeeded : SandboxProbe::refused);
    }
    ::_exit(SandboxProbe::unusable);
}
