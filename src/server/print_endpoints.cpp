#include "print_endpoints.h"

#include "job_timing.h"
#include "label_printing.h"
#include "local_print_request.h"

using namespace Qt::StringLiterals;

namespace {

HttpResponse queueFullAnswer()
{
    return HttpResponse::simple(503, u"Too many print jobs waiting"_s);
}

// The browser's rendering of an ended job: its answer body.
LocalPrintResult resultOf(const PrintJob& job, const QString& jobId, const QString& message)
{
    LocalPrintResult result;
    result.success = !job.failure;
    result.jobId = jobId;
    result.printer = job.printer;
    if (job.failure)
        result.error = job.failure->description();
    else
        result.message = message;
    return result;
}

// A job that may work when sent again (the agent had no room for it, or
// ended it without running it) is answered 503; otherwise `status` tells
// a request's fault from the agent's.
int failureStatus(const PrintFailure& failure, int request, int agent)
{
    switch (failure.blame()) {
    case PrintFailure::Blame::retry:
        return 503;
    case PrintFailure::Blame::agent:
        return agent;
    case PrintFailure::Blame::request:
        return request;
    }
    return agent;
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
    DecodedPrint decoded, const std::optional<QString>& origin, Reply reply, Clock::Instant arrived)
{
    // One printer's backlog refuses only its own labels.
    if (!m_inFlight.contains(decoded.digest) && m_printing.queueFull(decoded.request->labelType)) {
        reply(queueFullAnswer());
        return;
    }
    auto timing = std::make_shared<JobTiming>(arrived);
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
        [this, alive, digest = decoded.digest, jobId = body.jobId](const PrintJob& job) {
            if (alive.expired())
                return;
            const auto found = m_inFlight.find(digest);
            if (found == m_inFlight.end())
                return;
            const std::vector<Waiter> waiters = std::move(found->second);
            m_inFlight.erase(found);
            const LocalPrintResult result = resultOf(job, jobId, u"Print job sent successfully"_s);
            const int status = job.failure ? failureStatus(*job.failure, 400, 500) : 200;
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
        body.labelType, body.printerName, [origin, reply](const PrintJob& job) {
            const LocalPrintResult result = resultOf(job, PrintJob::testJobId, u"Test page sent"_s);
            // Only a request naming no printer to be found is the page's
            // fault; a test page that fails otherwise is the agent's.
            const bool unresolved = job.failure && job.failure->kind() == PrintFailure::Kind::unresolved;
            const int status = !job.failure ? 200 : unresolved ? 400 : failureStatus(*job.failure, 500, 500);
            reply(HttpResponse::json(result.toJson(), status, origin));
        });
}
