#include "single_instance.h"

#include "system_log.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace {
// One line each way: the asking copy sends its executable path, the running
// copy answers with its own. Paths are compared after resolving links.
QString canonical(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

QByteArray readLine(QLocalSocket& socket, int timeoutMs)
{
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return {};
    }
    return socket.readLine().trimmed();
}
} // namespace

SingleInstance::SingleInstance(const QString& executablePath, const QString& socketPath, QObject* parent)
    : QObject(parent)
    , m_executablePath(canonical(executablePath))
    , m_socketPath(socketPath)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/com.quarvel.lumetra.sock");
    return QDir::tempPath() + QStringLiteral("/com.quarvel.lumetra-") + QString::number(::getuid()) + QStringLiteral(".sock");
}

bool SingleInstance::handOffToRunningCopy(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (socket.waitForConnected(timeoutMs)) {
        socket.write(m_executablePath.toUtf8() + '\n');
        socket.flush();
        const QByteArray runningPath = readLine(socket, timeoutMs);
        if (!runningPath.isEmpty() && QString::fromUtf8(runningPath) != m_executablePath)
            return true;
        // Same executable, or no answer: launch as if alone. The running
        // copy keeps the rendezvous.
        return false;
    }
    listen();
    return false;
}

void SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        // Remove the socket file only when nobody answers on it (a copy
        // that ended without cleaning up); another copy that started at the
        // same moment keeps its rendezvous.
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(200)) {
            delete m_server;
            m_server = nullptr;
            return;
        }
        QLocalServer::removeServer(m_socketPath);
        if (!m_server->listen(m_socketPath)) {
            systemLog(QStringLiteral("SingleInstance.listen failed: ") + m_server->errorString());
            delete m_server;
            m_server = nullptr;
            return;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            if (!socket->canReadLine())
                return;
            const QString askingPath = QString::fromUtf8(socket->readLine().trimmed());
            socket->write(m_executablePath.toUtf8() + '\n');
            socket->flush();
            socket->disconnectFromServer();
            if (askingPath != m_executablePath)
                Q_EMIT showRequested();
        });
    }
}
