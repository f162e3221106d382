#pragma once

#include "http_request.h"
#include "http_response.h"

class LabelPrinting;
class SecurityManager;

// POST "/print" and POST "/test-print": credentials, bodies and answers;
// the printing itself is LabelPrinting's. Main thread; the answer comes
// when the job has ended, without blocking the thread meanwhile.
class PrintEndpoints {
public:
    // The longest label type, job id or metadata value a print request may
    // carry, in characters.
    static constexpr qsizetype maxFieldLength = 256;

    PrintEndpoints(SecurityManager& security, LabelPrinting& printing);

    void handlePrint(const HttpRequest& request, Reply reply);
    void handleTestPrint(const HttpRequest& request, Reply reply);

private:
    SecurityManager& m_security;
    LabelPrinting& m_printing;
};
