/*
 * Dispatches each request to one of four endpoint groups, or answers it directly for OPTIONS and
 * unknown routes. Handlers that answer later are given the reply to keep; the others return a
 * response that is sent before respond() returns. The branches are tried in order and exactly one
 * of them uses the reply.
 */
#include "router.h"

// The status and print groups keep references to what they are given, so those services and
// serverState must outlive the router.
Router::Router(const Services& services, const ServerState& serverState)
    : m_status(services.mappingStore, services.printerManager, services.securityManager, serverState)
    , m_pairing(services.securityManager, services.clock)
    , m_print(services.securityManager, services.labelPrinting)
    , m_jobs(services.securityManager, services.printLogStore)
{
}

void Router::respond(const HttpRequest& request, Reply reply)
{
    const QString& method = request.method;
    const QString& path = request.path;
    const auto origin = request.header(QStringLiteral("origin"));

    // Preflights are answered for whatever path they name, before any route is looked at, and need
    // no credential.
    if (method == u"OPTIONS") {
        const bool privateNetwork = request.header(QStringLiteral("access-control-request-private-network"))
            == std::optional<QString>(QStringLiteral("true"));
        reply(HttpResponse::cors(origin, privateNetwork));
    } else if (method == u"GET" && path == u"/status") {
        // Only the origin is passed on, so the status handler has no bearer to check.
        m_status.handleStatus(origin, std::move(reply));
    } else if (method == u"GET" && path == u"/printers") {
        m_status.handlePrinters(request, std::move(reply));
    } else if (method == u"GET" && path == u"/mappings") {
        reply(m_status.handleGetMappings(request));
    } else if (method == u"POST" && path == u"/mappings") {
        reply(m_status.handleSetMappings(request));
    } else if (method == u"POST" && path == u"/print") {
        m_print.handlePrint(request, std::move(reply));
    } else if (method == u"POST" && path == u"/test-print") {
        m_print.handleTestPrint(request, std::move(reply));
    } else if (method == u"GET" && path.startsWith(JobEndpoints::prefix)) {
        // The one route matched by prefix, since the rest of the path varies by job.
        reply(m_jobs.handleGetJob(request));
    } else if (method == u"GET" && path == u"/pair-init") {
        reply(m_pairing.handlePairInit(request));
    } else if (method == u"POST" && path == u"/pair-finalize") {
        reply(m_pairing.handlePairFinalize(request));
    } else if (method == u"GET" && path == u"/connect-init") {
        reply(m_pairing.handleConnectInit(request));
    } else if (method == u"POST" && path == u"/connect") {
        reply(m_pairing.handleConnect(request));
    } else {
        // A known path with another method also ends here: GET "/print" gets 404, not 405.
        reply(HttpResponse::simple(404, QStringLiteral("Not found")));
    }
}
