#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>

// The real `lumetra --headless` in private folders: its own data
// directory, XDG folders and CUPS_SERVER, never the user's.
class AgentProcess {
public:
    struct Options {
        QStringList arguments{QStringLiteral("--headless")};
        std::map<QString, QString> environment; // added to the private ones
        QString dataDirectory;                  // empty: a fresh temp folder
        QString executable;                     // empty: the built lumetra
        // false: start() returns once it runs (for an agent that cannot listen).
        bool waitForListening = true;
    };

    AgentProcess();
    explicit AgentProcess(Options options);
    ~AgentProcess();

    // Starts it and waits for the "listening on" line; false on timeout or
    // early exit (output() tells why).
    bool start(int timeoutMs = 10000);
    // SIGTERM, then waits; returns the exit code (-1 when it had to be killed).
    int stop(int timeoutMs = 10000);

    int port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    // The process ids of the agent's children (its renderers); any thread
    // may ask for a process's.
    QList<qint64> children() const { return childrenOf(pid()); }
    static QList<qint64> childrenOf(qint64 pid);
    QString dataDirectory() const { return m_dataDirectory; }
    QString runtimeDirectory() const { return m_home.path() + QStringLiteral("/runtime"); }
    QString output();
    QProcess& process() { return m_process; }

private:
    Options m_options;
    QTemporaryDir m_home;
    QString m_dataDirectory;
    QProcess m_process;
    QByteArray m_output;
    int m_port = 0;
};
