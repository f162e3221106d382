#pragma once

#include "http_request.h"
#include "http_response.h"
#include "job_endpoints.h"
#include "pairing_endpoints.h"
#include "print_endpoints.h"
#include "status_endpoints.h"

class Clock;
class MappingStore;
class PrinterManager;
class LabelPrinting;
class PrintLogStore;
class SecurityManager;

// Chooses the answer for a request by method and exact path. It does no
// authentication itself: the handlers check their own credential.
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

private:
    StatusEndpoints m_status;
    PairingEndpoints m_pairing;
    PrintEndpoints m_print;
    JobEndpoints m_jobs;
};
