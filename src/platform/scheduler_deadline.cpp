#include "scheduler_deadline.h"

#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// One thread for every guard of the process, started with the first one.
// It lives as long as the process: a guard may still end on a thread that
// outlasts static destruction (a listing finishing while the agent exits).
class Watchdog {
public:
    static Watchdog& instance()
    {
        static Watchdog* const watchdog = new Watchdog;
        return *watchdog;
    }

    unsigned long long watch(int fd, Clock::time_point deadline)
    {
        std::lock_guard lock(m_lock);
        const unsigned long long id = ++m_lastId;
        m_watched.emplace(id, Watched{fd, deadline});
        m_changed.notify_all();
        return id;
    }

    // Whether it fired.
    bool unwatch(unsigned long long id)
    {
        std::lock_guard lock(m_lock);
        m_watched.erase(id);
        return m_fired.erase(id) > 0;
    }

    bool fired(unsigned long long id) const
    {
        std::lock_guard lock(m_lock);
        return m_fired.contains(id);
    }

private:
    struct Watched {
        int fd;
        Clock::time_point deadline;
    };

    Watchdog()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            Clock::time_point next = Clock::time_point::max();
            const Clock::time_point now = Clock::now();
            for (auto it = m_watched.begin(); it != m_watched.end();) {
                if (it->second.deadline <= now) {
                    // Under the lock: the guard keeps its descriptor open
                    // until it has unwatched it.
                    ::shutdown(it->second.fd, SHUT_RDWR);
                    m_fired.insert(it->first);
                    it = m_watched.erase(it);
                } else {
                    next = std::min(next, it->second.deadline);
                    ++it;
                }
            }
            if (next == Clock::time_point::max())
                m_changed.wait(lock);
            else
                m_changed.wait_until(lock, next);
        }
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<unsigned long long, Watched> m_watched;
    std::set<unsigned long long> m_fired;
    unsigned long long m_lastId = 0;
};

} // namespace

SchedulerDeadline::SchedulerDeadline(int fd, std::chrono::milliseconds limit)
{
    if (fd < 0)
        return;
    m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_fd >= 0)
        m_id = Watchdog::instance().watch(m_fd, Clock::now() + limit);
}

SchedulerDeadline::~SchedulerDeadline()
{
    if (m_fd < 0)
        return;
    Watchdog::instance().unwatch(m_id);
    ::close(m_fd);
}

bool SchedulerDeadline::passed() const
{
    return m_fd >= 0 && Watchdog::instance().fired(m_id);
}
