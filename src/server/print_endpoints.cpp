#include "print_endpoints.h"

#include "bearer.h"
#include "decoded_print.h"
#include "label_printing.h"
#include "local_print_request.h"
#include "security_manager.h"
#include "test_print_body.h"

using namespace Qt::StringLiterals;

namespace {

const QString testJobId = u"test"_s;

HttpResponse queueFullAnswer()
{
    return HttpResponse::simple(503, u"Too many print jobs waiting"_s);
}

// A job the printing service ended without running it, or one the agent had
// no room for, is answered 503: the request may be sent again.
int failureStatus(bool mayRetry, int otherwise)
{
    return mayRetry ? 503 : otherwise;
}

HttpResponse overlongAnswer(const QString& field, const std::optional<QString>& origin)
{
    return HttpResponse::json(QJsonObject { { u"error"_s, DecodedPrint::overlongMessage(field) } }, 400, origin);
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
        // One printer's backlog refuses only its own labels.
        if (!m_inFlight.contains(decoded.digest) && m_printing.queueFull(decoded.request->labelType)) {
            reply(queueFullAnswer());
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
                    = result.success ? 200 : failureStatus(outcome.notStarted || outcome.noRoom, outcome.agentFault ? 500 : 400);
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
    decodeThen<TestPrintBody>(request.body, &TestPrintBody::of, [this, origin, reply](TestPrintBody body) {
        if (const auto field = DecodedPrint::overlongField({ { u"labelType", &body.labelType } })) {
            reply(overlongAnswer(*field, origin));
            return;
        }
        if (m_printing.queueFull(body.labelType, body.printerName)) {
            reply(queueFullAnswer());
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
                    result.toJson(), result.success ? 200 : failureStatus(outcome.notStarted || outcome.noRoom, 500), origin));
            });
    });
}
