#pragma once

#include <QByteArray>
#include <QDeadlineTimer>

// One HTTP request to the print scheduler over a connection that is
// already open: written at once, its answer read whole before the
// deadline. For small answers that carry their length; anything else is
// left to the scheduler's own client library.
struct SchedulerAnswer {
    enum class Outcome {
        // 200 with a body of the length announced.
        answered,
        // Another status, or a body of no announced length: for the
        // client library, on a fresh connection.
        notPlain,
        // The scheduler had closed the connection before reading anything
        // (an idle connection it let go): the request may be sent again.
        closedUnread,
        failed,
    };
    Outcome outcome = Outcome::failed;
    // Whether the connection may carry the next request.
    bool keepAlive = false;
    QByteArray body;
};

SchedulerAnswer exchangeWithScheduler(int fd, const QByteArray& request, QDeadlineTimer deadline,
                                      qsizetype maxBody);
