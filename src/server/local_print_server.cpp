#include "local_print_server.h"

#include "app_info.h"
#include "host_header.h"
#include "mapping_store.h"
#include "peer_endpoint.h"
#include "peer_owner.h"
#include "system_log.h"

#include <QDir>
#include <QSocketNotifier>
#include <QTcpServer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The listener's key in the epoll set; connections count up from 1.
constexpr std::uint64_t listenerKey = 0;
// Connections accepted per wake-up, so a crowd at the door cannot starve
// the requests already inside.
constexpr int acceptBatch = 64;
constexpr int eventBatch = 64;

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

// Connections the descriptor limit leaves room for. Some descriptors stay
// for the agent's own work (renderer pipes, sockets to the scheduler,
// files, a new thread's wake-up descriptor, without which Qt aborts the
// process), so connections never take the last ones.
int connectionsTheLimitAllows(int cap)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return cap;
    const auto soft = std::int64_t(limit.rlim_cur);
    const auto inUse = std::int64_t(QDir(QStringLiteral("/proc/self/fd")).count());
    const std::int64_t reserve = std::clamp<std::int64_t>(soft / 4, 12, 64);
    return int(std::clamp<std::int64_t>(soft - inUse - reserve, 1, cap));
}

bool hostAllowed(const HttpRequest& request)
{
    // Clients that send no Host header at all are served as before.
    const auto host = request.header(QStringLiteral("host"));
    return !host || HostHeader::namesLoopback(*host);
}
} // namespace

LocalPrintServer::LocalPrintServer(MappingStore& mappingStore, Router::Services services, RequestBudget& budget,
                                   QObject* parent)
    : QObject(parent)
    , m_mappingStore(mappingStore)
    , m_router(std::make_unique<Router>(services, m_state))
    , m_budget(budget)
    , m_uid(::getuid())
{
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epollFd < 0) {
        systemLog(QStringLiteral("LocalPrintServer could not create its epoll set: ")
                  + QString::fromLocal8Bit(std::strerror(errno)));
    } else {
        m_epollNotifier = new QSocketNotifier(m_epollFd, QSocketNotifier::Read, this);
        connect(m_epollNotifier, &QSocketNotifier::activated, this, &LocalPrintServer::onEvents);
    }
    m_sweep.setInterval(sweepMs);
    connect(&m_sweep, &QTimer::timeout, this, &LocalPrintServer::sweep);
    m_refusalSummary.setSingleShot(true);
    m_refusalSummary.setInterval(m_refusalLog.interval());
    connect(&m_refusalSummary, &QTimer::timeout, this, [this]() {
        if (const auto leftOut = m_refusalLog.takeLeftOut(Connection::Clock::now()))
            systemLog(QStringLiteral("LocalPrintServer.accept left out %1 more refusal lines").arg(*leftOut));
        else if (m_refusalLog.hasLeftOut())
            m_refusalSummary.start(); // a line went out meanwhile: its interval is not over
    });
    m_acceptPause.setSingleShot(true);
    m_acceptPause.setInterval(acceptPauseMs);
    connect(&m_acceptPause, &QTimer::timeout, this, [this]() { watchListener(true); });
}

LocalPrintServer::~LocalPrintServer()
{
    HttpResponse::setAllowedOriginsProvider({});
    m_connections.clear();
    delete m_epollNotifier;
    if (m_epollFd >= 0)
        ::close(m_epollFd);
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
    m_connectionCap = connectionsTheLimitAllows(maxConnections);

    QPointer<MappingStore> store(&m_mappingStore);
    HttpResponse::setAllowedOriginsProvider([store]() {
        HttpResponse::AllowedOrigins allowed{{QString::fromUtf16(AppInfo::defaultServerUrl)}, false};
        if (store) {
            const QString inEffect = store->config().effectiveServerUrl().trimmed();
            if (const auto origin = HttpResponse::canonicalOrigin(inEffect))
                allowed.origins.insert(*origin);
            allowed.loopback = HttpResponse::isLoopbackOrigin(inEffect);
            // The settings' service while the environment names another: a
            // loopback one (a development leftover) is no service here.
            if (const auto& override = store->config().serverUrlOverride) {
                const auto origin = HttpResponse::canonicalOrigin(*override);
                if (origin && (allowed.loopback || !HttpResponse::isLoopbackOrigin(*override)))
                    allowed.origins.insert(*origin);
            }
        }
        return allowed;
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

    // QTcpServer binds and names errors; accepting is done here, in the
    // same epoll set as the connections.
    auto* listener = new QTcpServer(this);
    // A burst of connections waits in the kernel's queue instead of being
    // dropped (and retried a second later) while the agent catches up.
    listener->setListenBacklogSize(listenBacklog);
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), port)) {
        const QString error = listener->errorString();
        delete listener;
        bindNextCandidate(error);
        return;
    }
    listener->pauseAccepting();
    m_listener = listener;
    m_listenAddress.sin_family = AF_INET;
    m_listenAddress.sin_port = htons(port);
    m_listenAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!watchListener(true)) {
        listenerFailed(listener, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }

    setState(ServerState::running(port));
    if (m_mappingStore.config().serverPort != port)
        m_mappingStore.update([port](AgentConfig& config) { config.serverPort = port; });
}

bool LocalPrintServer::watchListener(bool watch)
{
    if (!m_listener || watch == m_listenerWatched || m_epollFd < 0)
        return m_epollFd >= 0;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = listenerKey;
    if (::epoll_ctl(m_epollFd, watch ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, int(m_listener->socketDescriptor()), &event) != 0)
        return false;
    m_listenerWatched = watch;
    return true;
}

void LocalPrintServer::listenerFailed(QTcpServer* listener, const QString& error)
{
    // Events of a listener that was already replaced change nothing.
    if (!listener || listener != m_listener)
        return;
    watchListener(false);
    m_acceptPause.stop();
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

void LocalPrintServer::onEvents()
{
    std::array<epoll_event, eventBatch> events;
    const int count = ::epoll_wait(m_epollFd, events.data(), eventBatch, 0);
    ++m_dispatchDepth;
    for (int i = 0; i < count; ++i) {
        const epoll_event& event = events[size_t(i)];
        if (event.data.u64 == listenerKey) {
            acceptAll();
            continue;
        }
        const auto found = m_connections.find(event.data.u64);
        if (found == m_connections.end())
            continue;
        Connection& connection = *found->second;
        if (event.events & EPOLLOUT) {
            connection.onWritable();
        } else if (event.events & EPOLLIN) {
            if (auto request = connection.onReadable())
                respond(found->first, connection, *request);
        } else if (event.events & (EPOLLERR | EPOLLHUP)) {
            connection.onHangUp();
        }
    }
    --m_dispatchDepth;
    reap();
}

void LocalPrintServer::respond(std::uint64_t key, Connection& connection, const HttpRequest& request)
{
    QPointer<LocalPrintServer> self(this);
    Reply reply = [self, key](HttpResponse response) {
        // The connection may have timed out while the handler worked.
        if (self)
            self->answer(key, response);
    };
    if (!hostAllowed(request))
        reply(HttpResponse::simple(403, QStringLiteral("Host not allowed")));
    else
        m_router->respond(request, std::move(reply));
    connection.awaitAnswer();
}

void LocalPrintServer::acceptAll()
{
    for (int i = 0; i < acceptBatch && m_listener; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(int(m_listener->socketDescriptor()), reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            accept(fd, peer);
            continue;
        }
        switch (errno) {
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
            return;
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
            continue; // that one connection is gone
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // Out of descriptors (or kernel memory): retrying at once would
            // spin. Accepting resumes once connections had time to end.
            watchListener(false);
            m_acceptPause.start();
            return;
        default:
            listenerFailed(m_listener, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
    }
}

std::size_t LocalPrintServer::openConnections() const
{
    return std::size_t(std::count_if(m_connections.begin(), m_connections.end(),
                                     [](const auto& entry) { return entry.second->isOpen(); }));
}

bool LocalPrintServer::evictOldestIdle()
{
    // An answered connection owes nothing, so it goes first; then the
    // oldest one still waiting for its header block.
    auto idle = std::find_if(m_connections.begin(), m_connections.end(), [](const auto& entry) {
        return entry.second->isOpen() && entry.second->isLingering();
    });
    if (idle == m_connections.end())
        idle = std::find_if(m_connections.begin(), m_connections.end(), [](const auto& entry) {
            return entry.second->isOpen() && !entry.second->hasHeaderBlock();
        });
    if (idle == m_connections.end())
        return false;
    idle->second->close();
    return true;
}

void LocalPrintServer::accept(int fd, const sockaddr_storage& peer)
{
    if (!isLoopback(PeerEndpoint::fromSockaddr(peer))) {
        ::close(fd);
        return;
    }
    if (m_connections.size() >= std::size_t(m_connectionCap) && openConnections() >= std::size_t(m_connectionCap)
        && !evictOldestIdle()) {
        // Every place holds a request in progress: the newcomer is turned
        // away rather than cutting one of them short.
        ::close(fd);
        return;
    }

    const std::uint64_t key = m_nextKey++;
    auto owned = std::make_unique<Connection>(fd, m_epollFd, key, m_budget, Connection::Clock::now());
    Connection& connection = *owned;
    m_connections.emplace(key, std::move(owned));
    if (!m_sweep.isActive())
        m_sweep.start();

    // Loopback is shared by every account on this computer: only the
    // agent's own user may talk to it. The local end is the listener's
    // own address, which it is bound to exactly.
    PeerOwner::AddressPair pair;
    std::memcpy(&pair.local, &m_listenAddress, sizeof m_listenAddress);
    pair.peer = peer;
    const PeerOwner::Result owner = m_peerOwners.ofPair(pair);
    if (const auto* uid = std::get_if<uid_t>(&owner); uid && *uid == m_uid)
        return;
    if (const auto leftOut = m_refusalLog.admit(Connection::Clock::now())) {
        const QString tail = *leftOut > 0 ? QStringLiteral(" (%1 more refusal lines left out before)").arg(*leftOut)
                                          : QString();
        if (const auto* uid = std::get_if<uid_t>(&owner)) {
            systemLog(QStringLiteral("LocalPrintServer.accept refused a connection of uid %1 (the agent runs as uid %2)")
                          .arg(*uid)
                          .arg(m_uid)
                      + tail);
        } else {
            systemLog(QStringLiteral("LocalPrintServer.accept refused a connection whose owner is unknown: ")
                      + std::get<QString>(owner) + tail);
        }
    } else if (!m_refusalSummary.isActive()) {
        m_refusalSummary.start();
    }
    connection.refuse(HttpResponse::simple(403, QStringLiteral("Connections from other users are not allowed")));
}

void LocalPrintServer::answer(std::uint64_t key, const HttpResponse& response)
{
    const auto found = m_connections.find(key);
    if (found == m_connections.end())
        return;
    found->second->send(response);
    reap();
}

void LocalPrintServer::sweep()
{
    const auto now = Connection::Clock::now();
    for (auto& entry : m_connections)
        entry.second->expireIfDue(now);
    reap();
    if (m_connections.empty())
        m_sweep.stop();
}

void LocalPrintServer::reap()
{
    // While events are handled, callers may still hold a connection.
    if (m_dispatchDepth > 0)
        return;
    std::erase_if(m_connections, [](const auto& entry) { return !entry.second->isOpen(); });
}

void LocalPrintServer::setState(const ServerState& state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}
