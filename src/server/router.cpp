/*
 * Turns the route table built in the constructor into answers: respond() picks the first matching
 * row, puts the request through that row's checks and passes the Reply on to the row's run. Rows
 * are made by route<Body>(), which decodes the body and calls a handler on one of the endpoint
 * members; handlers that return their answer are adapted by atOnce. Handlers capture `this`, which
 * stays valid because BodyDecoding holds a QObject, so a Router can be neither copied nor moved. A
 * Reply may be used after respond() has returned, since listings, print jobs and bodies on the
 * decoding thread finish later.
 */
#include "router.h"

#include "bearer.h"
#include "connect_body.h"
#include "connection.h"
#include "decoded_print.h"
#include "mappings_body.h"
#include "pair_finalize_body.h"
#include "security_manager.h"
#include "test_print_body.h"

using namespace Qt::StringLiterals;

namespace {
// Adapts a handler that answers at once.
template <typename Body>
std::function<void(Call<Body>, Reply)> atOnce(std::function<HttpResponse(const Call<Body>&)> handler)
{
    // The handler may take the call by reference because its answer is complete before this
    // lambda's parameter goes away.
    return [handler = std::move(handler)](Call<Body> call, Reply reply) { reply(handler(call)); };
}

// Taken from Connection rather than written out here, so a change to its buffer limit carries over
// to these rows.
constexpr qsizetype anyBody = Connection::maxBuffered;
constexpr qsizetype pairingBody = PairingEndpoints::maxBodyBytes;
const Decoder<NoBody> noBody{&NoBody::decode};
} // namespace

HttpResponse refusalAnswer(const BodyRefusal& refused, const std::optional<QString>& origin)
{
    return HttpResponse::json(QJsonObject{{u"error"_s, refused.message}}, refused.status, origin);
}

Router::Router(const Services& services, const ServerState& serverState)
    : m_security(services.securityManager)
    , m_status(services.mappingStore, services.printerManager, services.securityManager, serverState)
    , m_pairing(services.securityManager, services.clock)
    , m_print(services.labelPrinting)
    , m_jobs(services.printLogStore)
{
    using C = Credential;
    // Both print rows share this check, evaluated anew for each request. Bodies still being
    // decoded count as well as jobs, because they are not jobs yet: with 250 jobs pending and 6
    // bodies decoding, the sum reaches maxWaitingJobs (256) and the next print is refused.
    const auto printsAdmitted = [this] { return m_print.admit(m_decoding.pending()); };
    m_routes = {
        route<NoBody>(u"GET", u"/status", C::none, anyBody, {}, noBody,
                      [this](Call<NoBody> c, Reply r) { m_status.handleStatus(c.origin, std::move(r)); }),
        route<NoBody>(u"GET", u"/printers", C::pairingToken, anyBody, {}, noBody,
                      [this](Call<NoBody> c, Reply r) { m_status.handlePrinters(c.origin, std::move(r)); }),
        route<NoBody>(u"GET", u"/mappings", C::pairingToken, anyBody, {}, noBody,
                      atOnce<NoBody>([this](const auto& c) { return m_status.handleGetMappings(c.origin); })),
        route<MappingsBody>(u"POST", u"/mappings", C::pairingToken, anyBody, {}, {&MappingsBody::decode},
                            atOnce<MappingsBody>([this](const auto& c) { return m_status.handleSetMappings(c.body, c.origin); })),
        route<DecodedPrint>(u"POST", u"/print", C::printPass, anyBody, printsAdmitted,
                            {&DecodedPrint::decode, DecodeOn::decodingThread},
                            [this](Call<DecodedPrint> c, Reply r) { m_print.handlePrint(std::move(c.body), c.origin, std::move(r), c.arrived); }),
        route<TestPrintBody>(u"POST", u"/test-print", C::pairingToken, anyBody, printsAdmitted,
                             {&TestPrintBody::decode, DecodeOn::decodingThread},
                             [this](Call<TestPrintBody> c, Reply r) { m_print.handleTestPrint(c.body, c.origin, std::move(r)); }),
        route<NoBody>(u"GET", JobEndpoints::prefix, C::printPass, anyBody, {}, noBody,
                      atOnce<NoBody>([this](const auto& c) { return m_jobs.handleGetJob(c.path, c.origin); })),
        route<NoBody>(u"GET", u"/pair-init", C::none, pairingBody, {}, noBody,
                      atOnce<NoBody>([this](const auto& c) { return m_pairing.handlePairInit(c.origin); })),
        route<PairFinalizeBody>(u"POST", u"/pair-finalize", C::none, pairingBody, {}, {&PairFinalizeBody::decode},
                                atOnce<PairFinalizeBody>([this](const auto& c) { return m_pairing.handlePairFinalize(c.body, c.origin); })),
        route<NoBody>(u"GET", u"/connect-init", C::none, pairingBody, {}, noBody,
                      atOnce<NoBody>([this](const auto& c) { return m_pairing.handleConnectInit(c.origin); })),
        route<ConnectBody>(u"POST", u"/connect", C::none, pairingBody, {}, {&ConnectBody::decode},
                           atOnce<ConnectBody>([this](const auto& c) { return m_pairing.handleConnect(c.body, c.origin); })),
    };
    // Needs the filled table: called any earlier, methods() would name OPTIONS alone.
    HttpResponse::setAllowedMethods(methods());
}

QString Router::methods() const
{
    // Each method is listed once, in the order the rows first use it, which for this table gives
    // "GET, POST, OPTIONS". OPTIONS is appended by hand because respond() answers it without a
    // row.
    QStringList names;
    for (const Route& row : m_routes) {
        if (!names.contains(row.method))
            names.append(row.method.toString());
    }
    names.append(u"OPTIONS"_s);
    return names.join(u", "_s);
}

bool Router::credentialAccepted(Credential credential, const HttpRequest& request) const
{
    switch (credential) {
    case Credential::none:
        return true;
    case Credential::pairingToken:
        return m_security.validateTokenBearer(bearerOf(request));
    case Credential::printPass:
        return m_security.validatePrintBearer(bearerOf(request));
    }
    // Reached only with a value outside the enum, which is refused. With no default label, the
    // compiler can warn when a new Credential is left out of the switch.
    return false;
}

void Router::respond(const HttpRequest& request, Reply reply)
{
    const auto origin = request.header(u"origin"_s);
    // Comes before the lookup and the credential check because a browser sends its CORS preflight
    // without the Authorization header; demanding a token here would stop the real request from
    // being sent.
    if (request.method == u"OPTIONS") {
        // A missing header is nullopt and compares unequal, so only the exact value "true" sets
        // this.
        const bool privateNetwork
            = request.header(u"access-control-request-private-network"_s) == std::optional<QString>(u"true"_s);
        reply(HttpResponse::cors(origin, privateNetwork));
        return;
    }
    const auto row = std::find_if(m_routes.begin(), m_routes.end(),
                                  [&](const Route& r) { return r.answers(request.method, request.path); });
    // A known path with the wrong method ends here too: POST "/status" gets 404, not 405.
    if (row == m_routes.end()) {
        reply(HttpResponse::simple(404, u"Not found"_s));
        return;
    }
    // Checked before size and admission, so a caller without the credential gets the same answer
    // whether its body is too large or the queue is full.
    if (!credentialAccepted(row->credential, request)) {
        reply(HttpResponse::unauthorized(origin));
        return;
    }
    // A body of exactly the limit passes: on the pairing rows 65536 bytes are taken and 65537 get
    // 413.
    if (request.body.size() > row->bodyLimit) {
        reply(HttpResponse::simple(413, u"Request body too large"_s));
        return;
    }
    // Most rows leave admit empty, and calling an empty std::function would throw.
    if (row->admit) {
        if (auto refused = row->admit()) {
            reply(std::move(*refused));
            return;
        }
    }
    row->run(request, origin, std::move(reply), m_decoding);
}
