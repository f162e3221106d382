#pragma once

#include "http_response.h"

class PrintLogStore;

// GET "/jobs/<jobId>": what became of the newest logged job with that id,
// as far as the print server has said.
class JobEndpoints {
public:
    static constexpr QStringView prefix = u"/jobs/";

    explicit JobEndpoints(const PrintLogStore& log);

    // `path` is the whole request target, prefix included.
    HttpResponse handleGetJob(const QString& path, const std::optional<QString>& origin) const;

private:
    const PrintLogStore& m_log;
};
