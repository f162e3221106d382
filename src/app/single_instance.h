#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QLocalServer;
class QLocalSocket;

// One agent per user: every further launch, from this executable or
// another, asks the running copy to show its window and quits without
// starting anything, so two agents never rewrite the same files. The
// rendezvous is a local socket that only this user can reach, and the
// running copy answers only peers of its own user.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        handedOff,  // a running copy answered: quit
        unanswered, // a running copy holds the rendezvous but did not answer in time: quit all the same
        serving,    // no other copy: this one launches and answers later launches
        alone,      // no rendezvous could be set up: this one launches without it
    };
    static constexpr int defaultTimeoutMs = 10000;

    // `executablePath` is this process's own executable; `socketPath` the
    // per-user rendezvous (see defaultSocketPath).
    SingleInstance(const QString& executablePath, const QString& socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/com.quarvel.lumetra.sock; none without that folder.
    static std::optional<QString> runtimeSocketPath();
    // Else the socket in the agent's own 0700 data folder, checked to be
    // this user's first.
    static QString dataFolderSocketPath(const QString& dataDirectory);

    // Decided once: later calls return the first outcome. A running copy
    // that is busy is given up to `timeoutMs` to answer.
    Outcome claim(int timeoutMs = defaultTimeoutMs);
    // True when this process must quit (handed off or unanswered).
    bool handOffToRunningCopy(int timeoutMs = defaultTimeoutMs);

Q_SIGNALS:
    // Another launch asked this one to come forward.
    void showRequested();

private:
    Outcome decide(int timeoutMs);
    std::optional<Outcome> askRunningCopy(QLocalSocket& socket, int timeoutMs);
    bool listen();
    void onNewConnection();

    QString m_executablePath;
    QString m_socketPath;
    QLocalServer* m_server = nullptr;
    std::optional<Outcome> m_outcome;
};
