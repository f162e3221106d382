#pragma once

#include "connection.h"
#include "router.h"
#include "server_state.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class MappingStore;
class QTcpServer;

// The agent's HTTP/1.1 server on 127.0.0.1: the first free port of a
// window of five, the port that worked last time first; one request per
// connection, from loopback peers only. Main thread only.
class LocalPrintServer : public QObject {
    Q_OBJECT
public:
    static constexpr std::array<quint16, 5> portWindow{38271, 38272, 38273, 38274, 38275};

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

    MappingStore& m_mappingStore;
    ServerState m_state;
    std::unique_ptr<Router> m_router;
    QPointer<QTcpServer> m_listener;
    std::vector<quint16> m_bindCandidates;
};
