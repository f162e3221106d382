/*
 * Writes one request to an open socket and collects the answer in a single growing buffer until
 * the announced body is complete. Sending and receiving never block by themselves; waiting is done
 * in `poll`, against one deadline shared by both phases. `parseHead` decides from the head whether
 * the body can be read here at all. Early returns leave the outcome at `failed` unless it was set
 * just before, and the descriptor stays open for the caller on every path.
 */
#include "scheduler_exchange.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr qsizetype maxHead = 64 * 1024;

// Whether `fd` became ready for `events` before the deadline.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd wanted{fd, events, 0};
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        // A negative remainder means a deadline that never expires, which `poll` also spells -1.
        // The cap keeps the value within an int; when a slice runs out, `poll` gives 0 and the
        // loop measures the deadline again.
        const int ready = ::poll(&wanted, 1, left < 0 ? -1 : int(std::min<qint64>(left, 60000)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

struct Head {
    // `length` stays -1 until a usable Content-Length is seen, so 0 still means an announced empty
    // body.
    int status = 0;
    qint64 length = -1;
    bool keepAlive = true;
};

// The status line and the headers that decide how to read on.
std::optional<Head> parseHead(QByteArrayView text)
{
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    QByteArray statusLine = lines.value(0);
    if (statusLine.endsWith('\r'))
        statusLine.chop(1);
    if (!statusLine.startsWith("HTTP/1."))
        return std::nullopt;
    Head head;
    bool ok = false;
    // In "HTTP/1.1 200 OK" the code is the three characters from index 9. The size check refuses a
    // cut one: "HTTP/1.1 20" would parse as 20 but has only 11 characters.
    head.status = statusLine.mid(9, 3).toInt(&ok);
    if (!ok || statusLine.size() < 12)
        return std::nullopt;
    if (statusLine.startsWith("HTTP/1.0"))
        head.keepAlive = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            const qint64 length = value.toLongLong(&ok);
            // A repeated header is accepted if it agrees: 5 and 5 pass, 5 and 6 refuse the whole
            // head.
            if (!ok || length < 0 || (head.length >= 0 && head.length != length))
                return std::nullopt;
            head.length = length;
        } else if (name == "transfer-encoding" || name == "content-encoding") {
            head.length = -1; // not a plain body of a known length
            // Returns at once, so that a Content-Length further down cannot set the length again.
            return head;
        } else if (name == "connection") {
            head.keepAlive = value.toLower() != "close";
        }
    }
    return head;
}

} // namespace

SchedulerAnswer exchangeWithScheduler(int fd, const QByteArray& request, QDeadlineTimer deadline,
                                      qsizetype maxBody)
{
    SchedulerAnswer answer;
    qsizetype sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE here instead of a SIGPIPE that could end the
        // process.
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return answer;
        } else {
            // Once part of the request has been accepted, the same errors count as `failed`.
            if (sent == 0 && (errno == EPIPE || errno == ECONNRESET))
                answer.outcome = SchedulerAnswer::Outcome::closedUnread;
            return answer;
        }
    }

    QByteArray in;
    std::optional<Head> head;
    // Start of the head being looked for; once a final head is parsed, start of its body.
    qsizetype bodyStart = 0;
    char buffer[16384];
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline))
            return answer;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            if (in.isEmpty() && (n == 0 || errno == ECONNRESET))
                answer.outcome = SchedulerAnswer::Outcome::closedUnread;
            return answer;
        }
        in.append(buffer, n);
        // One read may bring several heads. After "HTTP/1.1 100 Continue" and its blank line,
        // `end` is 21 and the next head is sought from 25.
        while (!head) {
            const qsizetype end = in.indexOf("\r\n\r\n", bodyStart);
            if (end < 0) {
                if (in.size() - bodyStart > maxHead)
                    return answer;
                break;
            }
            head = parseHead(QByteArrayView(in).sliced(bodyStart, end - bodyStart));
            if (!head)
                return answer;
            const qsizetype next = end + 4;
            if (head->status >= 100 && head->status < 200) { // interim: the answer follows
                // Interim heads count against the head budget: an endless
                // run of them would otherwise grow the buffer until the
                // deadline.
                if (next > maxHead)
                    return answer;
                head.reset();
                bodyStart = next;
                continue;
            }
            bodyStart = next;
            if (head->status != 200 || head->length < 0) {
                answer.outcome = SchedulerAnswer::Outcome::notPlain;
                return answer;
            }
            if (head->length > maxBody)
                return answer;
        }
        if (head && in.size() - bodyStart >= head->length) {
            if (in.size() - bodyStart > head->length)
                return answer; // more than was announced
            answer.outcome = SchedulerAnswer::Outcome::answered;
            answer.keepAlive = head->keepAlive;
            answer.body = in.mid(bodyStart);
            return answer;
        }
    }
}
