#include "print_endpoints.h"

#include "bearer.h"
#include "label_printing.h"
#include "local_print_request.h"
#include "security_manager.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace {

const QString testJobId = u"test"_s;

HttpResponse queueFullAnswer()
{
    return HttpResponse::simple(503, u"Too many print jobs waiting"_s);
}

// A job the printing service ended without running it is answered 503: the
// request may be sent again.
int failureStatus(bool notStarted, int otherwise)
{
    return notStarted ? 503 : otherwise;
}

// The optional fields of the test-print body.
struct TestPrintRequest {
    std::optional<QString> labelType;
    std::optional<QString> printerName;

    static std::optional<TestPrintRequest> fromJson(const QJsonObject& object)
    {
        JsonReader r(object);
        TestPrintRequest request { r.optionalString(u"labelType"), r.optionalString(u"printerName") };
        if (!r.ok())
            return std::nullopt;
        return request;
    }
};

qsizetype characterCount(const QString& text)
{
    qsizetype count = 0;
    for (auto it = text.cbegin(); it != text.cend(); ++it) {
        if (!it->isLowSurrogate())
            ++count;
    }
    return count;
}

// The first field, in the order given, that is too long to take.
std::optional<QString> overlongField(
    std::initializer_list<std::pair<const char16_t*, const std::optional<QString>*>> fields)
{
    for (const auto& [name, value] : fields) {
        if (*value && characterCount(**value) > PrintEndpoints::maxFieldLength)
            return QString::fromUtf16(name);
    }
    return std::nullopt;
}

HttpResponse overlongAnswer(const QString& field, const std::optional<QString>& origin)
{
    return HttpResponse::json(
        QJsonObject { { u"error"_s,
            field + u" is longer than "_s + QString::number(PrintEndpoints::maxFieldLength)
                + u" characters."_s } },
        400, origin);
}

// A print body as decoded off the main thread: the request, or the
// failure to answer with.
struct DecodedPrint {
    std::optional<LocalPrintRequest> request;
    std::optional<QString> overlong;
    QByteArray digest; // of the whole body

    static DecodedPrint of(const QByteArray& body)
    {
        DecodedPrint decoded;
        decoded.digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256);
        HttpRequest holder;
        holder.body = body;
        decoded.request = holder.bodyJSON<LocalPrintRequest>();
        if (!decoded.request)
            return decoded;
        // Before anything is logged: the log keeps what it is given.
        const std::optional<QString> labelType = decoded.request->labelType;
        const std::optional<QString> jobId = decoded.request->jobId;
        const PrintMetadata metadata = decoded.request->metadata.value_or(PrintMetadata {});
        decoded.overlong = overlongField({ { u"labelType", &labelType }, { u"jobId", &jobId },
            { u"metadata.orderId", &metadata.orderId }, { u"metadata.orderNumber", &metadata.orderNumber },
            { u"metadata.shipmentId", &metadata.shipmentId }, { u"metadata.carrier", &metadata.carrier },
            { u"metadata.service", &metadata.service } });
        return decoded;
    }
};

// A missing or malformed test-print body asks for nothing in particular.
TestPrintRequest decodeTestPrint(const QByteArray& body)
{
    HttpRequest holder;
    holder.body = body;
    return holder.bodyJSON<TestPrintRequest>().value_or(TestPrintRequest {});
}

} // namespace

PrintEndpoints::PrintEndpoints(SecurityManager& security, LabelPrinting& printing)
    : m_security(security)
    , m_printing(printing)
{
    // One thread, so bodies come back in the order they arrived.
    m_decoder.setMaxThreadCount(1);
}

template <typename Decoded>
void PrintEndpoints::decodeThen(
    const QByteArray& body, Decoded (*decode)(const QByteArray&), std::function<void(Decoded)> then)
{
    // A small body is quicker to decode than to pass between threads; it
    // may only skip the queue when nothing is waiting in it.
    if (m_decoding == 0 && body.size() <= maxInlineBodyBytes) {
        then(decode(body));
        return;
    }
    ++m_decoding;
    QObject* home = &m_home;
    m_decoder.start([this, home, body, decode, then = std::move(then)]() mutable {
        Decoded decoded = decode(body);
        QMetaObject::invokeMethod(
            home,
            [this, decoded = std::move(decoded), then = std::move(then)]() mutable {
                --m_decoding;
                then(std::move(decoded));
            },
            Qt::QueuedConnection);
    });
}

bool PrintEndpoints::queueFull() const
{
    return m_printing.pendingJobs() + m_decoding >= maxWaitingJobs;
}

void PrintEndpoints::handlePrint(const HttpRequest& request, Reply reply)
{
    const auto origin = request.header(u"origin"_s);
    if (!m_security.validatePrintBearer(bearerOf(request))) {
        reply(HttpResponse::unauthorized(origin));
        return;
    }
    if (queueFull()) {
        reply(queueFullAnswer());
        return;
    }
    decodeThen<DecodedPrint>(request.body, &DecodedPrint::of, [this, origin, reply](DecodedPrint decoded) {
        if (!decoded.request) {
            reply(HttpResponse::json(QJsonObject { { u"error"_s, u"invalid body"_s } }, 400, origin));
            return;
        }
        if (decoded.overlong) {
            reply(overlongAnswer(*decoded.overlong, origin));
            return;
        }
        // The same body again while it is in flight (a page retrying after
        // a lost answer) waits for the first one's answer instead of
        // printing twice.
        auto [inFlight, first] = m_inFlight.try_emplace(decoded.digest);
        inFlight->second.push_back({ origin, reply });
        if (!first)
            return;
        const LocalPrintRequest& body = *decoded.request;
        std::weak_ptr<int> alive = m_alive;
        m_printing.print(body,
            [this, alive, digest = decoded.digest, jobId = body.jobId](const LabelPrinting::Outcome& outcome) {
                if (alive.expired())
                    return;
                const auto found = m_inFlight.find(digest);
                if (found == m_inFlight.end())
                    return;
                const std::vector<Waiter> waiters = std::move(found->second);
                m_inFlight.erase(found);
                LocalPrintResult result;
                result.success = !outcome.error;
                result.jobId = jobId;
                result.printer = outcome.printer;
                result.error = outcome.error;
                if (result.success)
                    result.message = u"Print job sent successfully"_s;
                const int status
                    = result.success ? 200 : failureStatus(outcome.notStarted, outcome.agentFault ? 500 : 400);
                for (const Waiter& waiter : waiters)
                    waiter.reply(HttpResponse::json(result.toJson(), status, waiter.origin));
            });
    });
}

void PrintEndpoints::handleTestPrint(const HttpRequest& request, Reply reply)
{
    const auto origin = request.header(u"origin"_s);
    if (!m_security.validateTokenBearer(bearerOf(request))) {
        reply(HttpResponse::unauthorized(origin));
        return;
    }
    if (queueFull()) {
        reply(queueFullAnswer());
        return;
    }
    decodeThen<TestPrintRequest>(request.body, &decodeTestPrint, [this, origin, reply](TestPrintRequest body) {
        if (const auto field = overlongField({ { u"labelType", &body.labelType } })) {
            reply(overlongAnswer(*field, origin));
            return;
        }
        m_printing.printTestLabel(
            body.labelType, body.printerName, [origin, reply](const LabelPrinting::TestOutcome& outcome) {
                LocalPrintResult result;
                result.jobId = testJobId;
                if (!outcome.resolved) {
                    result.error = u"No printer or mapping resolvable from request"_s;
                    reply(HttpResponse::json(result.toJson(), 400, origin));
                    return;
                }
                result.printer = outcome.printer;
                result.error = outcome.error;
                result.success = !outcome.error;
                if (result.success)
                    result.message = u"Test page sent"_s;
                reply(HttpResponse::json(
                    result.toJson(), result.success ? 200 : failureStatus(outcome.notStarted, 500), origin));
            });
    });
}
