#include "renderer_template.h"

#include "renderer_template_wire.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

pid_t templatePid = 0;

bool say(int control, RendererTemplateWire::Word word, std::int32_t value)
{
    char bytes[RendererTemplateWire::recordBytes];
    RendererTemplateWire::encode({word, value}, bytes);
    for (size_t done = 0; done < sizeof bytes;) {
        const ssize_t sent = ::write(control, bytes + done, sizeof bytes - done);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        done += size_t(sent);
    }
    return true;
}

// The number of threads of this process (field 20 of /proc/self/stat), or
// 0 when it cannot be read.
int threadCount()
{
    char text[1024];
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0)
        return 0;
    text[length] = 0;
    // The command's name may hold spaces and parentheses: fields count
    // from the last ')'.
    const char* field = std::strrchr(text, ')');
    for (int number = 2; field && number < 20; ++number)
        field = std::strchr(field + 1, ' ');
    return field ? std::atoi(field + 1) : 0;
}

void closeFrom(int first)
{
    if (::syscall(SYS_close_range, unsigned(first), ~0U, 0) == 0)
        return;
    for (int fd = first; fd < 1024; ++fd)
        ::close(fd);
}

// In the new child: its job's descriptors where a plainly started renderer
// has them, none of the template's, and a session of its own.
void becomeJobRenderer(const int (&descriptors)[2])
{
    ::dup2(descriptors[1], 2);
    ::dup2(descriptors[0], 3);
    closeFrom(4);
    ::setsid();
}

} // namespace

pid_t rendererTemplatePid()
{
    return templatePid;
}

void serveAsTemplate(int control)
{
    using RendererTemplateWire::Word;
    const pid_t self = ::getpid();
    const int threads = threadCount();
    if (threads != 1) {
        std::fprintf(stderr, "the template runs %d threads, so it cannot fork job renderers\n", threads);
        say(control, Word::unusable, threads);
        ::_exit(0);
    }
    if (!say(control, Word::ready, 0))
        ::_exit(0);
    for (;;) {
        int descriptors[2] = {-1, -1};
        const int got = RendererTemplateWire::receiveForkRequest(control, descriptors);
        if (got == 0)
            ::_exit(0); // the agent has gone, or has replaced this template
        // Below 4 they would be overwritten in the child; the agent's
        // requests never are, as this process holds 0 to 3.
        if (got < 0 || descriptors[0] <= 3 || descriptors[1] <= 3) {
            if (got > 0) {
                ::close(descriptors[0]);
                ::close(descriptors[1]);
            }
            if (!say(control, Word::failed, EPROTO))
                ::_exit(0);
            continue;
        }
        // CLONE_PARENT: the child is the agent's, not this process's. The
        // C library's fork would run fork handlers that a process with one
        // thread and no lock held does not need; the child asks the kernel
        // for its own ids, as the C library does.
        const long child = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
        if (child == 0) {
            templatePid = self;
            becomeJobRenderer(descriptors);
            return;
        }
        const int error = errno;
        ::close(descriptors[0]);
        ::close(descriptors[1]);
        if (!(child > 0 ? say(control, Word::started, std::int32_t(child)) : say(control, Word::failed, error)))
            ::_exit(0);
    }
}
