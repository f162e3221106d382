#include "print_endpoints.h"

#include "job_timing.h"
#include "label_printing.h"
#include "local_print_request.h"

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

} // namespace

PrintEndpoints::PrintEndpoints(LabelPrinting& printing)
    : m_printing(printing)
{
}

std::optional<HttpResponse> PrintEndpoints::admit(int decoding) const
{
    if (m_printing.pendingJobs() + decoding >= maxWaitingJobs)
        return queueFullAnswer();
    return std::nullopt;
}

void PrintEndpoints::handlePrint(
    DecodedPrint decoded, const std::optional<QString>& origin, Reply reply, std::optional<Clock::Instant> arrived)
{
    // One printer's backlog refuses only its own labels.
    if (!m_inFlight.contains(decoded.digest) && m_printing.queueFull(decoded.request->labelType)) {
        reply(queueFullAnswer());
        return;
    }
    auto timing = arrived ? std::make_shared<JobTiming>(*arrived) : std::make_shared<JobTiming>();
    timing->reached(JobTiming::Stage::decoded);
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
        },
        { timing, std::nullopt, std::nullopt });
}

void PrintEndpoints::handleTestPrint(const TestPrintBody& body, const std::optional<QString>& origin, Reply reply)
{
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
}
