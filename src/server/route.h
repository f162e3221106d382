#pragma once

#include "body_refusal.h"
#include "clock.h"
#include "http_request.h"
#include "http_response.h"

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <variant>

// Who may call a route.
enum class Credential {
    none,         // anyone on this computer
    pairingToken, // the pairing token itself
    printPass,    // a browser pass or the pairing token
};

// Where a route's body is decoded. Bodies that may be megabytes go to the
// decoding thread, so they never hold up the event loop.
enum class DecodeOn { mainThread, decodingThread };

// What a handler is given: nothing of the request that it could read
// before its row's checks ran.
template <typename Body>
struct Call {
    std::optional<QString> origin;
    QString path;
    Body body;
    Clock::Instant arrived{}; // when the row took the whole request, on the monotonic clock
};

// The body of a route that reads none.
struct NoBody {
    static std::variant<NoBody, BodyRefusal> decode(const QByteArray&) { return NoBody{}; }
};

template <typename Body>
struct Decoder {
    std::variant<Body, BodyRefusal> (*decode)(const QByteArray&);
    DecodeOn on = DecodeOn::mainThread;
};

// Runs decoders on one thread of its own, one body after another, and hands
// each result back on the main thread in arrival order. A small body is
// decoded at once when nothing waits there: passing it between threads
// would cost more than decoding it.
class BodyDecoding {
public:
    BodyDecoding() { m_pool.setMaxThreadCount(1); }

    // Bodies handed over and not back yet.
    int pending() const { return m_pending; }

    template <typename Decoded>
    void run(const QByteArray& body, Decoded (*decode)(const QByteArray&), DecodeOn on,
             std::function<void(Decoded)> then)
    {
        if (on == DecodeOn::mainThread || (m_pending == 0 && body.size() <= maxInlineBytes)) {
            then(decode(body));
            return;
        }
        ++m_pending;
        QObject* home = &m_home;
        m_pool.start([this, home, body, decode, then = std::move(then)]() mutable {
            Decoded decoded = decode(body);
            QMetaObject::invokeMethod(
                home,
                [this, decoded = std::move(decoded), then = std::move(then)]() mutable {
                    --m_pending;
                    then(std::move(decoded));
                },
                Qt::QueuedConnection);
        });
    }

private:
    static constexpr qsizetype maxInlineBytes = 65536;
    int m_pending = 0;
    QObject m_home;       // decoded bodies come back to it, on the main thread
    QThreadPool m_pool;   // declared last: stops before m_home goes
};

// One row of the route table: which request it answers, who may send it,
// how large its body may be, whether it may be taken now, how its body is
// decoded, and what answers it.
struct Route {
    QStringView method;
    QStringView path; // the whole path; one ending in '/' also answers every path below it
    Credential credential = Credential::none;
    qsizetype bodyLimit = 0; // larger bodies get 413 before any decoding
    // An answer that refuses the request before its body is decoded.
    std::function<std::optional<HttpResponse>()> admit;
    std::function<void(const HttpRequest&, std::optional<QString>, Reply, BodyDecoding&)> run;

    bool answers(QStringView requestMethod, QStringView requestPath) const
    {
        if (requestMethod != method)
            return false;
        return path.endsWith(u'/') ? requestPath.startsWith(path) : requestPath == path;
    }
};

// {"error": message} with the refusal's status, for the request's origin.
HttpResponse refusalAnswer(const BodyRefusal& refused, const std::optional<QString>& origin);

// GCC 14 takes a refusal moved out of its variant for maybe uninitialised
// once this is inlined; it is always set.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// A row whose handler takes the body as its decoder gives it. A refused
// body is answered {"error": message} with the refusal's status.
template <typename Body>
Route route(QStringView method, QStringView path, Credential credential, qsizetype bodyLimit,
            std::function<std::optional<HttpResponse>()> admit, Decoder<Body> decoder,
            std::function<void(Call<Body>, Reply)> handler)
{
    using Decoded = std::variant<Body, BodyRefusal>;
    Route row{method, path, credential, bodyLimit, std::move(admit), {}};
    row.run = [decoder, handler = std::move(handler)](const HttpRequest& request, std::optional<QString> origin,
                                                      Reply reply, BodyDecoding& decoding) {
        const Clock::Instant arrived = Clock::system().monotonicNow();
        decoding.run<Decoded>(request.body, decoder.decode, decoder.on,
                              [handler, origin, path = request.path, reply, arrived](Decoded decoded) {
                                  if (const auto* refused = std::get_if<BodyRefusal>(&decoded)) {
                                      reply(refusalAnswer(*refused, origin));
                                      return;
                                  }
                                  handler(Call<Body>{origin, path, std::move(std::get<Body>(decoded)), arrived}, reply);
                              });
    };
    return row;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
