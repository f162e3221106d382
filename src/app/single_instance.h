#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One agent per user: a copy started from another executable asks the
// running copy to show its window and quits without starting anything; a
// second process of the same executable launches fully.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `executablePath` is this process's own executable; `socketPath` the
    // per-user rendezvous (see defaultSocketPath).
    SingleInstance(const QString& executablePath, const QString& socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/com.quarvel.lumetra.sock, else a name in the temp
    // folder that carries the user id.
    static QString defaultSocketPath();

    // True when a running copy from another executable took over: this
    // process must quit. Otherwise this process serves later hand-offs
    // (when it can) and launches.
    bool handOffToRunningCopy(int timeoutMs = 2000);

Q_SIGNALS:
    // A copy from another executable asked this one to come forward.
    void showRequested();

private:
    void listen();
    void onNewConnection();

    QString m_executablePath;
    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};
