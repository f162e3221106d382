#include "local_print_server.h"

#include "app_info.h"
#include "mapping_store.h"
#include "peer_endpoint.h"

#include <QTcpServer>

#include <algorithm>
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
} // namespace

LocalPrintServer::LocalPrintServer(MappingStore& mappingStore, Router::Services services, QObject* parent)
    : QObject(parent)
    , m_mappingStore(mappingStore)
    , m_router(std::make_unique<Router>(services, m_state))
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
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), port)) {
        const QString error = listener->errorString();
        delete listener;
        bindNextCandidate(error);
        return;
    }
    m_listener = listener;
    connect(listener, &QTcpServer::acceptError, this,
            [this, listener](QAbstractSocket::SocketError) { listenerFailed(listener, listener->errorString()); });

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

void LocalPrintServer::accept(qintptr fd)
{
    const int socket = int(fd);
    if (!isLoopback(PeerEndpoint::ofSocket(socket))) {
        ::close(socket);
        return;
    }
    Router* router = m_router.get();
    new Connection(socket, [router](const HttpRequest& request, Reply reply) { router->respond(request, std::move(reply)); },
                   this);
}

void LocalPrintServer::setState(const ServerState& state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}
