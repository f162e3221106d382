#pragma once

#include "http_request.h"
#include "http_response.h"

class PrintLogStore;
class SecurityManager;

// GET "/jobs/<jobId>": what became of the newest logged job with that id,
// as far as the print server has said. Same credential as POST "/print".
class JobEndpoints {
public:
    static constexpr QStringView prefix = u"/jobs/";

    JobEndpoints(SecurityManager& security, const PrintLogStore& log);

    HttpResponse handleGetJob(const HttpRequest& request) const;

private:
    SecurityManager& m_security;
    const PrintLogStore& m_log;
};
