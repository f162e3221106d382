// Feeds arbitrary bytes, as the print scheduler's answer, to the quick
// exchange that listings use. It never waits past the peer's hang-up;
// a body it takes is the whole rest of the answer, within the budget; a
// connection counts as closed unread only when nothing came back.

#include "fuzz_check.h"
#include "scheduler_exchange.h"

#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr qsizetype maxBody = 4096;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    const QByteArray answer(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype written = 0;
    while (written < answer.size()) {
        const ssize_t n = ::send(fds[1], answer.constData() + written, size_t(answer.size() - written), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        written += n;
    }
    ::shutdown(fds[1], SHUT_WR);
    const SchedulerAnswer result = exchangeWithScheduler(
        fds[0], "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", QDeadlineTimer(10000), maxBody);
    ::close(fds[0]);
    ::close(fds[1]);
    if (result.outcome == SchedulerAnswer::Outcome::answered) {
        check(result.body.size() <= maxBody, "took a body over the budget");
        check(answer.endsWith(result.body), "took a body that is not the rest of the answer");
        check(answer.startsWith("HTTP/1."), "took an answer that is not HTTP");
    } else {
        check(result.body.isEmpty(), "kept a body it did not take");
    }
    if (result.outcome == SchedulerAnswer::Outcome::closedUnread)
        check(answer.isEmpty(), "called an answered connection unread");
    return 0;
}
