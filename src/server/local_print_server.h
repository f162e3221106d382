#pragma once

#include "connection.h"
#include "log_rate_limit.h"
#include "request_budget.h"
#include "router.h"
#include "server_state.h"

#include "peer_owner.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sys/types.h>
#include <vector>

class MappingStore;
class QSocketNotifier;
class QTcpServer;

// The agent's HTTP/1.1 server on 127.0.0.1: the first free port of a
// window of five, the port that worked last time first; one request per
// connection, from loopback peers of the agent's own Unix user only, naming
// the agent by a loopback host. At most 256 connections at once. Main
// thread only: the listener and every connection sit in one epoll set,
// watched by a single notifier of the event loop.
class LocalPrintServer : public QObject {
    Q_OBJECT
public:
    static constexpr std::array<quint16, 5> portWindow{38271, 38272, 38273, 38274, 38275};
    static constexpr int maxConnections = 256;
    // How long accepting pauses when the process is out of descriptors.
    static constexpr int acceptPauseMs = 100;
    // How often deadlines are checked while connections are open.
    static constexpr int sweepMs = 250;

    // The bytes the connections hold are counted in `budget`, shared with
    // the print jobs' drawings; it must outlive the server.
    LocalPrintServer(MappingStore& mappingStore, Router::Services services, RequestBudget& budget,
                     QObject* parent = nullptr);
    ~LocalPrintServer() override;

    // Begins listening unless already running.
    void start();
    const ServerState& state() const { return m_state; }
    Router& router() { return *m_router; }

    // The candidate order for a configured port.
    static std::vector<quint16> candidatesFor(qint64 configuredPort);

    // What a listener failing while it serves does; reachable for tests
    // because a real accept failure cannot be provoked on demand.
    void listenerFailed(QTcpServer* listener, const QString& error);

Q_SIGNALS:
    void stateChanged();

private:
    void setState(const ServerState& state);
    void bindNextCandidate(const std::optional<QString>& lastError);
    bool watchListener(bool watch);
    void onEvents();
    void acceptAll();
    void accept(int fd, const sockaddr_storage& peer);
    void respond(std::uint64_t key, Connection& connection, const HttpRequest& request);
    void answer(std::uint64_t key, const HttpResponse& response);
    void sweep();
    // Deletes the connections that have closed, unless events are being
    // handled.
    void reap();
    std::size_t openConnections() const;
    // Closes the oldest answered connection, else the oldest one still
    // waiting for its header block; false when every connection is busy.
    bool evictOldestIdle();

    MappingStore& m_mappingStore;
    ServerState m_state;
    std::unique_ptr<Router> m_router;
    QPointer<QTcpServer> m_listener;
    sockaddr_in m_listenAddress{};
    bool m_listenerWatched = false;
    std::vector<quint16> m_bindCandidates;
    int m_epollFd = -1;
    QSocketNotifier* m_epollNotifier = nullptr;
    QTimer m_sweep;
    // Another user can open connections by the thousand: their refusals
    // are logged once a second, with a count of those left out.
    LogRateLimit m_refusalLog{std::chrono::seconds(1)};
    QTimer m_refusalSummary;
    QTimer m_acceptPause;
    // maxConnections, or fewer where the descriptor limit is low.
    int m_connectionCap = maxConnections;
    int m_dispatchDepth = 0;
    RequestBudget& m_budget;
    // Keyed by a serial number, so oldest first; a key is never reused, so
    // an answer that comes late cannot reach a newer connection.
    std::map<std::uint64_t, std::unique_ptr<Connection>> m_connections;
    std::uint64_t m_nextKey = 1;
    PeerOwnerLookup m_peerOwners;
    uid_t m_uid;
};
