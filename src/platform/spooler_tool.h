#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// How one run of a command-line tool ended.
struct ToolRun {
    bool launched = false;
    QString launchError; // the system's reason when it could not be started
    int exitStatus = -1; // the exit status, or the signal number that ended it
    QByteArray standardOutput; // its first 64 KiB
    QByteArray standardError;
    bool timedOut = false; // killed at the time limit
    // The output said the work was done before the tool ended: the run
    // returned then, with no exit status, and the tool's end is waited for
    // (the time limit kept) on a thread of its own.
    bool doneEarly = false;
};

// Runs a program by absolute path with an argument list: standard input on
// the null device, standard
// output and error captured through pipes and read to their end before the
// exit is awaited, so a chatty tool never blocks on a full pipe. A run
// still going after `timeLimitMs` (negative: no limit) is killed with
// everything it started. Blocks the calling thread; safe on any thread.
// With `done`, the run returns as soon as `done` holds for the standard
// output read so far (see doneEarly); the tool, left to end, runs at idle
// priority from then on.
ToolRun runTool(const QString& program, const QStringList& arguments, int timeLimitMs = -1,
    const std::function<bool(const QByteArray& standardOutput)>& done = {});
