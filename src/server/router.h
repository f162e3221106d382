#pragma once

#include "http_request.h"
#include "http_response.h"
#include "job_endpoints.h"
#include "pairing_endpoints.h"
#include "print_endpoints.h"
#include "route.h"
#include "status_endpoints.h"

#include <vector>

class Clock;
class MappingStore;
class PrinterManager;
class LabelPrinting;
class PrintLogStore;
class SecurityManager;

// The local server's routes, all in one table (router.cpp): a request is
// matched by method and path, its credential and body size are checked,
// and only then is its body decoded and handed to the row's handler.
// OPTIONS is answered for any path; anything else unmatched gets 404.
class Router {
public:
    struct Services {
        MappingStore& mappingStore;
        PrinterManager& printerManager;
        SecurityManager& securityManager;
        PrintLogStore& printLogStore;
        LabelPrinting& labelPrinting;
        const Clock& clock;
    };

    Router(const Services& services, const ServerState& serverState);

    void respond(const HttpRequest& request, Reply reply);

    const std::vector<Route>& routes() const { return m_routes; }
    // The methods of the table and OPTIONS, as CORS names them.
    QString methods() const;

private:
    bool credentialAccepted(Credential credential, const HttpRequest& request) const;

    SecurityManager& m_security;
    StatusEndpoints m_status;
    PairingEndpoints m_pairing;
    PrintEndpoints m_print;
    JobEndpoints m_jobs;
    std::vector<Route> m_routes;
    BodyDecoding m_decoding; // declared last: its thread stops before the handlers go
};
