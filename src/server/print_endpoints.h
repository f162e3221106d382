#pragma once

#include "http_request.h"
#include "http_response.h"

#include <QObject>
#include <QThreadPool>

#include <functional>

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
    PrintEndpoints(SecurityManager& security, LabelPrinting& printing);

    void handlePrint(const HttpRequest& request, Reply reply);
    void handleTestPrint(const HttpRequest& request, Reply reply);

private:
    // Runs `decode` on the decoding thread, then `then` with its result on
    // the main thread.
    template <typename Decoded>
    void decodeThen(const QByteArray& body, Decoded (*decode)(const QByteArray&), std::function<void(Decoded)> then);

    SecurityManager& m_security;
    LabelPrinting& m_printing;
    static constexpr qsizetype maxInlineBodyBytes = 65536;

    int m_decoding = 0; // bodies handed to the decoding thread and not back yet
    QObject m_home; // decoded bodies come back to it, on the main thread
    QThreadPool m_decoder; // declared last: stops before m_home goes
};
