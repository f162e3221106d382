#include "local_print_server.h"

#include "app_info.h"
#include "host_header.h"
#include "mapping_store.h"
#include "peer_endpoint.h"
#include "peer_owner.h"
#include "system_log.h"

#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// QTcpServer only listens here; accepted descriptors go to Connection,
// which keeps TCP half-close in its own hands.
class LoopbackListener final : public QTcpServer {
public:
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr fd) override { onIncoming(fd); }
};

// Every connection costs a descriptor; the soft limit (often 1024) is
// raised as far as the hard one allows.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        systemLog(QStringLiteral("LocalPrintServer.start could not raise the descriptor limit: ")
                  + QString::fromLocal8Bit(std::strerror(errno)));
}

constexpr int listenBacklog = 1024;

bool hostAllowed(const HttpRequest& request)
{
    // Clients that send no Host header at all are served as before.
    const auto host = request.header(QStringLiteral("host"));
    return !host || HostHeader::namesLoopback(*host);
}
} // namespace

LocalPrintServer::LocalPrintServer(MappingStore& mappingStore, Router::Services services, QObject* parent)
    : QObject(parent)
    , m_mappingStore(mappingStore)
    , m_router(std::make_unique<Router>(services, m_state))
    , m_uid(::getuid())
{
}

LocalPrintServer::~LocalPrintServer()
{
    HttpResponse::setAllowedOriginsProvider({});
}

std::vector<quint16> LocalPrintServer::candidatesFor(qint64 configuredPort)
{
    const auto inWindow = std::find(portWindow.begin(), portWindow.end(), configuredPort) != portWindow.end();
    const quint16 preferred = inWindow ? quint16(configuredPort) : portWindow.front();
    std::vector<quint16> candidates{preferred};
    for (quint16 port : portWindow) {
        if (port != preferred)
            candidates.push_back(port);
    }
    return candidates;
}

void LocalPrintServer::start()
{
    if (m_state.isRunning())
        return;
    setState(ServerState::starting());
    raiseDescriptorLimit();

    QPointer<MappingStore> store(&m_mappingStore);
    HttpResponse::setAllowedOriginsProvider([store]() {
        std::set<QString> origins{QString::fromUtf16(AppInfo::defaultServerUrl)};
        if (store) {
            if (const auto& override = store->config().serverUrlOverride) {
                if (const auto origin = HttpResponse::canonicalOrigin(*override))
                    origins.insert(*origin);
            }
        }
        return origins;
    });

    m_bindCandidates = candidatesFor(m_mappingStore.config().serverPort);
    bindNextCandidate(std::nullopt);
}

void LocalPrintServer::bindNextCandidate(const std::optional<QString>& lastError)
{
    if (m_bindCandidates.empty()) {
        QString message = QStringLiteral("Ports 38271\u201338275 are all in use");
        if (lastError)
            message += QStringLiteral(" (") + *lastError + QLatin1Char(')');
        message += QStringLiteral(". Quit any other copy of Lumetra and try again.");
        setState(ServerState::failed(message));
        return;
    }
    const quint16 port = m_bindCandidates.front();
    m_bindCandidates.erase(m_bindCandidates.begin());

    auto* listener = new LoopbackListener;
    listener->setParent(this);
    listener->onIncoming = [this](qintptr fd) { accept(fd); };
    // A burst of connections waits in the kernel's queue instead of being
    // dropped (and retried a second later) while the agent catches up.
    listener->setListenBacklogSize(listenBacklog);
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), port)) {
        const QString error = listener->errorString();
        delete listener;
        bindNextCandidate(error);
        return;
    }
    m_listener = listener;
    connect(listener, &QTcpServer::acceptError, this,
            [this, listener](QAbstractSocket::SocketError error) { onAcceptError(listener, error); });

    setState(ServerState::running(port));
    if (m_mappingStore.config().serverPort != port)
        m_mappingStore.update([port](AgentConfig& config) { config.serverPort = port; });
}

void LocalPrintServer::listenerFailed(QTcpServer* listener, const QString& error)
{
    // Events of a listener that was already replaced change nothing.
    if (!listener || listener != m_listener)
        return;
    listener->close();
    listener->deleteLater();
    m_listener = nullptr;
    if (m_state.isRunning()) {
        setState(ServerState::stopped());
        start();
    } else {
        bindNextCandidate(error);
    }
}

void LocalPrintServer::onAcceptError(QTcpServer* listener, QAbstractSocket::SocketError error)
{
    if (error != QAbstractSocket::SocketResourceError) {
        listenerFailed(listener, listener->errorString());
        return;
    }
    // Out of descriptors (or kernel memory): retrying at once would spin.
    // QTcpServer has paused itself; it resumes once connections had time
    // to end.
    QPointer<QTcpServer> guarded(listener);
    QTimer::singleShot(acceptPauseMs, this, [this, guarded]() {
        if (guarded && guarded == m_listener)
            guarded->resumeAccepting();
    });
}

bool LocalPrintServer::evictOldestIdle()
{
    // An answered connection owes nothing, so it goes first; then the
    // oldest one still waiting for its header block.
    auto idle = std::find_if(m_connections.begin(), m_connections.end(),
                             [](const Connection* c) { return c->isLingering(); });
    if (idle == m_connections.end())
        idle = std::find_if(m_connections.begin(), m_connections.end(),
                            [](const Connection* c) { return !c->hasHeaderBlock(); });
    if (idle == m_connections.end())
        return false;
    (*idle)->cancel(); // removes itself from the list
    return true;
}

void LocalPrintServer::accept(qintptr fd)
{
    const int socket = int(fd);
    if (!isLoopback(PeerEndpoint::ofSocket(socket))) {
        ::close(socket);
        return;
    }
    if (m_connections.size() >= size_t(maxConnections) && !evictOldestIdle()) {
        // Every place holds a request in progress: the newcomer is turned
        // away rather than cutting one of them short.
        ::close(socket);
        return;
    }

    Router* router = m_router.get();
    auto* connection = new Connection(
        socket,
        [router](const HttpRequest& request, Reply reply) {
            if (!hostAllowed(request)) {
                reply(HttpResponse::simple(403, QStringLiteral("Host not allowed")));
                return;
            }
            router->respond(request, std::move(reply));
        },
        m_budget, this);
    m_connections.push_back(connection);
    connect(connection, &Connection::closed, this, [this, connection]() { std::erase(m_connections, connection); });

    // Loopback is shared by every account on this computer: only the
    // agent's own user may talk to it.
    const PeerOwner::Result owner = PeerOwner::ofConnection(socket);
    if (const auto* uid = std::get_if<uid_t>(&owner); uid && *uid == m_uid)
        return;
    if (const auto* uid = std::get_if<uid_t>(&owner)) {
        systemLog(QStringLiteral("LocalPrintServer.accept refused a connection of uid %1 (the agent runs as uid %2)")
                      .arg(*uid)
                      .arg(m_uid));
    } else {
        systemLog(QStringLiteral("LocalPrintServer.accept refused a connection whose owner is unknown: ")
                  + std::get<QString>(owner));
    }
    connection->refuse(HttpResponse::simple(403, QStringLiteral("Connections from other users are not allowed")));
}

void LocalPrintServer::setState(const ServerState& state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}
