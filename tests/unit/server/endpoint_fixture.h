/*
 * Gives endpoint tests the services wired to a route table, with no network in between. A test
 * builds a request, passes it to answer() and reads the status and JSON back, or looks straight
 * into the stores, which are the same objects the routes work on.
 */
#pragma once

#include "clock.h"
#include "label_printing.h"
#include "http_request.h"
#include "http_response.h"
#include "legacy_keychain.h"
#include "mapping_store.h"
#include "print_job_service.h"
#include "print_log_store.h"
#include "printer_manager.h"
#include "printing_system.h"
#include "qt_test_app.h"
#include "routed_requests.h"
#include "security_manager.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Real stores in a temp folder, a printing system that lists what the test
// says, and a clock the test moves; requests go through the route table.
class FixedPrintingSystem : public PrintingSystem {
public:
    QStringList names;
    QString defaultName;
    QStringList printerNames() override { return names; }
    // Both fields are read anew at each call, so a test may change them between requests.
    QString defaultPrinterName() override { return defaultName; }
};

class EndpointFixture : public ::testing::Test {
protected:
    EndpointFixture()
    {
        qtTestApp();
    }

    static HttpRequest request(const QString& method, const QString& path, const QByteArray& body = {},
                               std::map<QString, QString> headers = {})
    {
        return HttpRequest{method, path, std::move(headers), body};
    }
    static HttpRequest withBearer(HttpRequest r, const QString& credential)
    {
        // The key is lower case, and r is a copy, so the caller's request stays as it was.
        r.headers[QStringLiteral("authorization")] = QStringLiteral("Bearer ") + credential;
        return r;
    }
    static QJsonObject json(const HttpResponse& response)
    {
        // A body that is not a JSON object gives an empty object, so errorOf then returns an empty
        // string.
        return QJsonDocument::fromJson(response.body).object();
    }
    static QString errorOf(const HttpResponse& response)
    {
        return json(response).value(QStringLiteral("error")).toString();
    }

    const QString token = QStringLiteral("tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX");

    // Declared before the stores that take its path: members are destroyed in reverse, so the
    // folder is removed after them.
    QTemporaryDir dir;
    ManualClock clock;
    NoLegacyKeychain keychain;
    FixedPrintingSystem printing;
    MappingStore mappings{dir.path()};
    SecurityManager security{dir.path(), false, keychain, clock};
    PrinterManager printers{printing};
    PrintLogStore log{dir.filePath(QStringLiteral("print-log.json"))};
    PrintJobService jobs{printing};
    LabelPrinting labels{mappings, log, jobs};
    RoutedRequests routed{Router::Services{mappings, printers, security, log, labels, clock}};

    HttpResponse answer(const HttpRequest& r) { return routed.answer(r); }
};
