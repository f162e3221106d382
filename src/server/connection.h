#pragma once

#include "http_request.h"
#include "http_response.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

class QSocketNotifier;

// One accepted connection: reads one request, hands it to the router,
// writes one response, closes. Owns its descriptor, buffer and 30-second
// lifetime timer; deletes itself when it ends. Works on the raw descriptor
// because a half-closed peer must still get its answer.
class Connection : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype receiveSize = 262144;
    static constexpr int maxReads = 4096;
    static constexpr qsizetype maxBuffered = 15728640;
    static constexpr int lifetimeMs = 30000;

    using Responder = std::function<void(const HttpRequest&, Reply)>;

    // Takes ownership of the connected, non-blocking descriptor.
    Connection(int fd, Responder responder, QObject* parent = nullptr);
    ~Connection() override;

private:
    void onReadable();
    void onWritable();
    void finishWithoutRequest();
    void send(const HttpResponse& response);
    void lingerThenClose();
    void cancel();

    int m_fd;
    Responder m_responder;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer m_lifetime;
    QByteArray m_buffer;
    int m_reads = 0;
    bool m_lingering = false;
    QByteArray m_outgoing;
    qsizetype m_sent = 0;
};
