#pragma once

#include <QString>

#include <chrono>
#include <map>
#include <optional>

// The agent's long limits, which a test may lower through the environment:
//
//   LUMETRA_TEST_LIMITS="start=2000,renderer-cpu=1000"
//
// (names below, values in milliseconds, or a number where the limit is a
// count), so a test that a limit applies takes seconds. Meant for tests
// only: a value is honoured only when it lowers the shipped limit, and
// anything malformed leaves every limit as shipped, with one log line.
namespace TestLimits {

enum class Limit {
    rendererCpu, // "renderer-cpu": a renderer's processor time per job (20 s)
    rendererWall, // "renderer-wall": a renderer's time per job (25 s)
    start, // "start": a print job's start limit (30 s)
    header, // "header": a connection's request head deadline (10 s)
    lifetime, // "lifetime": how long a connection may take to send its request (30 s)
    listingAnswer, // "listing": a listing older than this is answered from the last one (2 s)
    scheduler, // "scheduler": each request to the scheduler (5 s)
    followInterval, // "follow-interval": the follower's round (1 s)
    followFor, // "follow-for": how long a job is followed (10 min)
    followJobs, // "follow-jobs": how many jobs are followed at once (a count: 1,000)
    notify, // "notify": a desktop notification's call to the notification service (5 s)
};

// `shipped`, or the lower value the environment gives for `limit`.
std::chrono::milliseconds lowered(Limit limit, std::chrono::milliseconds shipped);

// The same for a limit that is a count.
int lowered(Limit limit, int shipped);

// The name of `limit` in LUMETRA_TEST_LIMITS.
QString name(Limit limit);

using Values = std::map<Limit, std::chrono::milliseconds>;

// `shipped`, or the lower value `values` gives for `limit`.
std::chrono::milliseconds lowered(const Values& values, Limit limit, std::chrono::milliseconds shipped);

// The values a LUMETRA_TEST_LIMITS text gives; nullopt when any item is not
// a known name with a positive number of milliseconds.
std::optional<Values> parse(const QString& text);

} // namespace TestLimits
