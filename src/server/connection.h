#pragma once

#include "http_request.h"
#include "http_response.h"
#include "request_budget.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

// One accepted connection: reads one request, hands it to the router,
// writes one response, closes. Owns its descriptor, buffer, 10-second
// header deadline and 30-second lifetime timer; deletes itself when it
// ends. Works on the raw descriptor because a half-closed peer must still
// get its answer.
class Connection : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype receiveSize = 262144;
    static constexpr int maxReads = 4096;
    static constexpr qsizetype maxBuffered = 15728640;
    static constexpr int lifetimeMs = 30000;
    static constexpr int headerDeadlineMs = 10000;

    using Responder = std::function<void(const HttpRequest&, Reply)>;

    // Takes ownership of the connected, non-blocking descriptor. The
    // bytes it buffers are counted in `budget`, shared by all connections.
    Connection(int fd, Responder responder, std::shared_ptr<RequestBudget> budget, QObject* parent = nullptr);
    ~Connection() override;

    // Answers at once without reading the request.
    void refuse(const HttpResponse& response);
    // Closes without an answer, as at the end of its lifetime.
    void cancel();
    // The whole header block has arrived.
    bool hasHeaderBlock() const { return m_headerBlockReceived; }
    bool isOpen() const { return m_fd >= 0; }
    // Answered and waiting only for the peer to close.
    bool isLingering() const { return m_lingering; }

Q_SIGNALS:
    // The descriptor is closed; the object is deleted later.
    void closed();

private:
    void onReadable();
    void onWritable();
    void finishWithoutRequest();
    void tooManyInProgress();
    void send(const HttpResponse& response);
    void lingerThenClose();
    bool account(qint64 bytes);

    int m_fd;
    Responder m_responder;
    std::shared_ptr<RequestBudget> m_budget;
    qint64 m_accounted = 0;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer m_lifetime;
    QTimer m_headerDeadline;
    QByteArray m_buffer;
    std::optional<HttpRequestHead> m_head; // decoded once per request
    bool m_headerBlockReceived = false;
    int m_reads = 0;
    bool m_lingering = false;
    QByteArray m_outgoing;
    qsizetype m_sent = 0;
};
