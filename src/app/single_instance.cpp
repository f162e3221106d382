#include "single_instance.h"

#include "system_log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A socket that does not accept within this time is no rendezvous at all
// (connecting to a listening socket succeeds even before it is accepted).
constexpr int connectTimeoutMs = 1000;

// One line each way: the asking copy sends its executable path, the running
// copy answers with its own.
QString canonical(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The user at the other end of a local socket.
std::optional<uid_t> peerUid(qintptr descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}
} // namespace

SingleInstance::SingleInstance(const QString& executablePath, const QString& socketPath, QObject* parent)
    : QObject(parent)
    , m_executablePath(canonical(executablePath))
    , m_socketPath(socketPath)
{
}

SingleInstance::~SingleInstance() = default;

std::optional<QString> SingleInstance::runtimeSocketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/com.quarvel.lumetra.sock");
    return std::nullopt;
}

QString SingleInstance::dataFolderSocketPath(const QString& dataDirectory)
{
    // Never a shared temp folder: another user who made the folder there
    // first would decide whether this agent runs alone.
    return dataDirectory + QStringLiteral("/com.quarvel.lumetra.sock");
}

SingleInstance::Outcome SingleInstance::claim(int timeoutMs)
{
    if (!m_outcome)
        m_outcome = decide(timeoutMs);
    return *m_outcome;
}

bool SingleInstance::handOffToRunningCopy(int timeoutMs)
{
    const Outcome outcome = claim(timeoutMs);
    switch (outcome) {
    case Outcome::handedOff:
    case Outcome::unanswered:
        return true;
    case Outcome::serving:
    case Outcome::alone:
        return false;
    }
    return false;
}

SingleInstance::Outcome SingleInstance::decide(int timeoutMs)
{
    if (m_socketPath.isEmpty())
        return Outcome::alone;
    // Two attempts: a copy that starts at the same moment may take the
    // rendezvous between our failed connect and our listen.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(connectTimeoutMs)) {
            if (const auto outcome = askRunningCopy(socket, timeoutMs))
                return *outcome;
        }
        if (listen())
            return Outcome::serving;
    }
    return Outcome::alone;
}

std::optional<SingleInstance::Outcome> SingleInstance::askRunningCopy(QLocalSocket& socket, int timeoutMs)
{
    socket.write(m_executablePath.toUtf8() + '\n');
    socket.flush();
    // A copy busy on its main thread answers late, but it is alive: wait
    // for it rather than start next to it.
    const QDeadlineTimer deadline(timeoutMs);
    while (!socket.canReadLine()) {
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
            return Outcome::unanswered;
        if (deadline.hasExpired())
            return Outcome::unanswered;
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return Outcome::handedOff;
}

bool SingleInstance::listen()
{
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        // Remove the socket file only when nobody answers on it (a copy
        // that ended without cleaning up).
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(connectTimeoutMs)) {
            delete server;
            return false;
        }
        QLocalServer::removeServer(m_socketPath);
        if (!server->listen(m_socketPath)) {
            systemLog(QStringLiteral("SingleInstance.listen failed: ") + server->errorString());
            delete server;
            return false;
        }
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto uid = peerUid(socket->socketDescriptor());
        if (!uid || *uid != ::getuid()) {
            systemLog(uid ? QStringLiteral("SingleInstance.accept refused a hand-off from uid %1").arg(*uid)
                          : QStringLiteral("SingleInstance.accept refused a hand-off whose user is unknown: ")
                        + errnoText());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            if (!socket->canReadLine())
                return;
            socket->readLine();
            socket->write(m_executablePath.toUtf8() + '\n');
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT showRequested();
        });
    }
}
