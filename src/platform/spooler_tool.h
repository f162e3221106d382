#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// How one run of a command-line tool ended.
struct ToolRun {
    bool launched = false;
    QString launchError; // the system's reason when it could not be started
    int exitStatus = -1; // the exit status, or the signal number that ended it
    QByteArray standardOutput; // its first 64 KiB
    QByteArray standardError;
    bool timedOut = false; // killed at the time limit
};

// Runs a program by absolute path with an argument list: standard input on
// the null device, standard output and error captured through pipes and
// read to their end before the exit is awaited, so a chatty tool never
// blocks on a full pipe. A run still going after `timeLimitMs` (negative:
// no limit) is killed with everything it started. Blocks the calling
// thread; safe on any thread.
ToolRun runTool(const QString& program, const QStringList& arguments, int timeLimitMs = -1);
