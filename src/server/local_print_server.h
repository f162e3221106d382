#pragma once

#include "connection.h"
#include "request_budget.h"
#include "router.h"
#include "server_state.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>

#include <memory>
#include <sys/types.h>
#include <vector>

class MappingStore;
class QTcpServer;

// The agent's HTTP/1.1 server on 127.0.0.1: the first free port of a
// window of five, the port that worked last time first; one request per
// connection, from loopback peers of the agent's own Unix user only, naming
// the agent by a loopback host. At most 256 connections at once. Main
// thread only.
class LocalPrintServer : public QObject {
    Q_OBJECT
public:
    static constexpr std::array<quint16, 5> portWindow{38271, 38272, 38273, 38274, 38275};
    static constexpr int maxConnections = 256;
    // How long accepting pauses when the process is out of descriptors.
    static constexpr int acceptPauseMs = 100;

    LocalPrintServer(MappingStore& mappingStore, Router::Services services, QObject* parent = nullptr);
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
    void accept(qintptr fd);
    void onAcceptError(QTcpServer* listener, QAbstractSocket::SocketError error);
    // Closes the oldest connection still waiting for its header block;
    // false when every connection is past that.
    bool evictOldestIdle();

    MappingStore& m_mappingStore;
    ServerState m_state;
    std::unique_ptr<Router> m_router;
    QPointer<QTcpServer> m_listener;
    std::vector<quint16> m_bindCandidates;
    std::shared_ptr<RequestBudget> m_budget = std::make_shared<RequestBudget>();
    std::vector<Connection*> m_connections; // open ones, oldest first
    uid_t m_uid;
};
