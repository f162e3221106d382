#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

// A private CUPS scheduler (tools/private_cups/private-cups) in a fresh temp
// folder, with three enabled printers:
//   ZPL_Raw    raw queue; every job lands byte for byte in rawDir() as
//              job-0001.bin, job-0002.bin, ...
//   Label_4x6  CUPS sample Zebra ZPL driver, 64 label sizes, default 4x6 in;
//              writes outDir()/Label_4x6.zpl (^PW812 for 4x6 at 203 dpi)
//   Office     Generic PDF driver, A4 default, Letter and more; writes
//              outDir()/Office.pdf
// Its "usb" backend finds two USB printers without a queue: a ZPL label
// printer (usb://Zebra/ZD420?serial=LUMETRA0001, "Zebra ZD420", device id
// "MFG:Zebra;MDL:ZD420;CMD:ZPL;") and an office one (CMD:PCL,PJL,PDF); a
// queue made for either writes its jobs to outDir()/usb-Zebra-ZD420.zpl
// or usb-HP-LaserJet-20Pro.zpl.
// Should the test process die without stop(), the scheduler stops itself
// within about a second.
// File outputs are overwritten by every job: wait with waitUntilIdle(),
// and remove the file between jobs to tell them apart.
//
// While it runs, this process has CUPS_SERVER (and CUPS_SERVERROOT, so no
// machine-wide client.conf or lpoptions is read) pointing at it, and
// libcups of the calling thread is told to reread them; stop() restores
// both. Other threads that used libcups before keep their cached server.
class PrivateCups {
public:
    struct Job {
        int id = 0;
        QString printer;
        QString state; // pending, held, processing, stopped, canceled, aborted, completed
    };
    struct ToolResult {
        int exitCode = -1; // -1: did not run or crashed
        QByteArray out;
        QByteArray err;
    };

    PrivateCups() = default;
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    struct Options {
        // Once its printers are made, the scheduler refuses to add, change
        // or delete any (Forbidden), as to a user outside lpadmin.
        bool refuseAdministration = false;
    };
    // Starts the scheduler and its printers; false with error() on failure.
    bool start() { return start(Options{}); }
    bool start(const Options& options);
    // Stops both daemons and restores the environment; safe to repeat.
    void stop();
    bool isRunning() const { return m_running; }
    QString error() const { return m_error; }

    QString cupsServer() const { return m_cupsServer; } // socket path (or 127.0.0.1:port)
    int port() const { return m_port; }                 // its loopback port
    QString stateDir() const;
    QString rawDir() const { return m_rawDir; }
    QString outDir() const { return m_outDir; }
    qint64 cupsdPid() const { return m_cupsdPid; }
    qint64 rawListenerPid() const { return m_rawPid; }
    // cupsd's error_log (LogLevel warn), for failure messages.
    QString errorLog() const;
    // Set before start(): the scheduler logs every request it answers.
    bool logEveryRequest = false;
    // The IPP operation of each request logged so far ("Get-Jobs", ...),
    // oldest first; empty unless logEveryRequest was set.
    QStringList requestsLogged() const;

    // Completed raw jobs, oldest first (absolute paths).
    QStringList rawJobs() const;
    // Waits until at least `count` raw jobs are complete.
    bool waitForRawJobs(int count, int timeoutMs = 20000) const;
    // Waits until outDir()/fileName exists, is non-empty and stays unchanged
    // for a moment; returns its contents, or nothing on timeout.
    std::optional<QByteArray> waitForOutput(const QString& fileName, int timeoutMs = 30000) const;

    // Every job the scheduler knows, oldest first (libcups, not lpstat).
    std::vector<Job> jobs() const;
    // Waits until no job is pending, held, processing or stopped (false
    // also when the scheduler does not answer).
    bool waitUntilIdle(int timeoutMs = 30000) const;

    // Runs a CUPS client tool (lp, lpstat, lpadmin, ...) against this
    // scheduler, feeding it `input` on stdin.
    ToolResult run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) const;
    bool deletePrinter(const QString& name) const;

private:
    void restoreEnvironment();
    bool queryJobs(std::vector<Job>& result) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    bool m_running = false;
    QString m_error;
    QString m_cupsServer;
    int m_port = 0;
    QString m_rawDir;
    QString m_outDir;
    qint64 m_cupsdPid = 0;
    qint64 m_rawPid = 0;
    struct SavedVariable {
        QByteArray name;
        bool wasSet = false;
        QByteArray value;
    };
    std::vector<SavedVariable> m_savedEnvironment;
};
