#pragma once

#include <chrono>

// An overall deadline for one exchange with the print scheduler through
// libcups, whose own timeout counts per read: a scheduler that drips its
// answer, or sends interim answers without end, would otherwise hold the
// call as long as it likes. Past the deadline a watchdog thread shuts the
// connection's socket down, so the call fails at once. It does so through a
// descriptor of the guard's own, duplicated from the connection's, which
// no other code can close or reuse while the guard lives.
class SchedulerDeadline {
public:
    // `fd` is the connection's socket (httpGetFd); a negative one is not
    // watched.
    SchedulerDeadline(int fd, std::chrono::milliseconds limit);
    ~SchedulerDeadline();
    SchedulerDeadline(const SchedulerDeadline&) = delete;
    SchedulerDeadline& operator=(const SchedulerDeadline&) = delete;

    // Whether the deadline passed and the connection was shut down.
    bool passed() const;

private:
    int m_fd = -1;
    unsigned long long m_id = 0;
};
