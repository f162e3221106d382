#pragma once

#include "http_request.h"
#include "http_response.h"

#include <QString>

#include <memory>
#include <optional>

class MappingStore;
class PrintLogStore;
class SecurityManager;
class PrintJobService;

// POST "/print" and POST "/test-print", and the window's test page.
// Main thread; a ZPL job answers later without blocking it.
class PrintEndpoints {
public:
    PrintEndpoints(MappingStore& mappings, PrintLogStore& log, SecurityManager& security,
                   PrintJobService& jobs);

    void handlePrint(const HttpRequest& request, Reply reply);
    void handleTestPrint(const HttpRequest& request, Reply reply);
    // None when the page reached the printing system, else the failure text.
    std::optional<QString> printTestPage(const QString& labelType);

private:
    // Prints a PDF at once; none on success, else the failure text.
    std::optional<QString> printPdf(const QByteArray& pdf, const QString& printer,
                                    const std::optional<QString>& paperSize, qint64 copies);

    MappingStore& m_mappings;
    PrintLogStore& m_log;
    SecurityManager& m_security;
    PrintJobService& m_jobs;
    // ZPL jobs that finish after this object is gone answer no one.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
