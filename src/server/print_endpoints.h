#pragma once

#include "clock.h"
#include "decoded_print.h"
#include "http_response.h"
#include "test_print_body.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

class LabelPrinting;

// POST "/print" and POST "/test-print": what is printed and what is
// answered; the printing itself is LabelPrinting's. Main thread; the answer
// comes when the job has ended, without blocking the thread meanwhile.
class PrintEndpoints {
public:
    // Print jobs that may wait at once for all printers, bodies being
    // decoded included; past it a print is refused before its body is
    // looked at. Each printer has a share of its own as well
    // (PrintJobService::maxJobsPerPrinter), checked once the body names it.
    static constexpr int maxWaitingJobs = 256;

    explicit PrintEndpoints(LabelPrinting& printing);

    // Refuses another print while `decoding` bodies and the jobs already
    // taken fill the queue.
    std::optional<HttpResponse> admit(int decoding) const;

    // `arrived`: when the whole request was read, on the monotonic clock;
    // the job's stage times count from it.
    void handlePrint(DecodedPrint decoded, const std::optional<QString>& origin, Reply reply, Clock::Instant arrived);
    void handleTestPrint(const TestPrintBody& body, const std::optional<QString>& origin, Reply reply);

private:
    // Whoever waits for a print's answer: the first request of a body and
    // the identical ones sent while it is in flight.
    struct Waiter {
        std::optional<QString> origin;
        Reply reply;
    };

    LabelPrinting& m_printing;
    // Prints in flight by the digest of their body (which holds the jobId).
    std::map<QByteArray, std::vector<Waiter>> m_inFlight;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
