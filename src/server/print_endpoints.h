#pragma once

#include "http_request.h"
#include "http_response.h"

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class LabelPrinting;
class SecurityManager;

// POST "/print" and POST "/test-print": credentials, bodies and answers;
// the printing itself is LabelPrinting's. Main thread; the answer comes
// when the job has ended, without blocking the thread meanwhile. Bodies are
// decoded on a thread of their own, one after another: a label of some
// megabytes takes tens of milliseconds to parse, which would hold up every
// other request. Small ones are decoded at once when none is queued there,
// so requests still reach the printer in arrival order.
class PrintEndpoints {
public:
    // Print jobs that may wait at once for all printers, bodies being
    // decoded included; past it a print is refused before its body is
    // looked at. Each printer has a share of its own as well
    // (PrintJobService::maxJobsPerPrinter), checked once the body names it.
    static constexpr int maxWaitingJobs = 256;

    PrintEndpoints(SecurityManager& security, LabelPrinting& printing);

    void handlePrint(const HttpRequest& request, Reply reply);
    void handleTestPrint(const HttpRequest& request, Reply reply);

private:
    // Runs `decode` on the decoding thread, then `then` with its result on
    // the main thread.
    template <typename Decoded>
    void decodeThen(const QByteArray& body, Decoded (*decode)(const QByteArray&), std::function<void(Decoded)> then);

    // Whether another print may be taken now.
    bool queueFull() const;

    // Whoever waits for a print's answer: the first request of a body and
    // the identical ones sent while it is in flight.
    struct Waiter {
        std::optional<QString> origin;
        Reply reply;
    };

    SecurityManager& m_security;
    LabelPrinting& m_printing;
    static constexpr qsizetype maxInlineBodyBytes = 65536;

    int m_decoding = 0; // bodies handed to the decoding thread and not back yet
    // Prints in flight by the digest of their body (which holds the jobId).
    std::map<QByteArray, std::vector<Waiter>> m_inFlight;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    QObject m_home; // decoded bodies come back to it, on the main thread
    QThreadPool m_decoder; // declared last: stops before m_home goes
};
