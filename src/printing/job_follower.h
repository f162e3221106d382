#pragma once

#include "clock.h"
#include "print_log_entry.h"
#include "printing_system.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <deque>

// Follows the jobs the print server took until they end: about once a
// second while any is open, never while none is, each for at most a time
// limit (a job still open then keeps the last state seen). Each round asks
// about every open job in one question, and at most maxFollowed jobs are
// followed: a new one past that lets the oldest go, which keeps its last
// state as well. The questions go to the print server on a thread of the
// follower's own (at idle priority); the answers come back to its thread
// as jobChanged.
class JobFollower : public QObject {
    Q_OBJECT
public:
    static constexpr int pollIntervalMs = 1000;
    static constexpr int defaultFollowMs = 10 * 60 * 1000;
    static constexpr int maxFollowed = 1000;
    // More reasons than any printer reports; a hostile scheduler gets no further.
    static constexpr int maxReasons = 32;

    // `clock` tells how long a job has been followed.
    explicit JobFollower(PrintingSystem& system, int followMs = defaultFollowMs, QObject* parent = nullptr,
        const Clock& clock = Clock::system());
    // Waits for a round of questions under way; each is bounded in time.
    ~JobFollower() override;

    // Follows the print server's job `cupsJobId`, told apart by `key`.
    void follow(const QUuid& key, int cupsJobId);
    int openJobs() const { return int(m_jobs.size()); }

    // The name the log and the HTTP answers give a state.
    static QString stateName(JobStatus::State state);
    // Writes what the print server said into the job's log entry.
    static void record(const JobStatus& status, PrintLogEntry& entry);

Q_SIGNALS:
    void jobChanged(const QUuid& key, const JobStatus& status);

private:
    struct Followed {
        QUuid key;
        int jobId = 0;
        Clock::Instant since;
        std::optional<JobStatus> last;
    };
    void poll();
    void polled(const QHash<int, JobStatus>& statuses);

    PrintingSystem& m_system;
    const Clock& m_clock;
    std::chrono::milliseconds m_followFor;
    const int m_maxFollowed;
    std::deque<Followed> m_jobs; // oldest first
    QTimer m_timer;
    bool m_polling = false;
    QThreadPool m_thread; // declared last: stops before the rest goes
};
