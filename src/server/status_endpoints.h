#pragma once

#include "http_request.h"
#include "http_response.h"
#include "server_state.h"

class MappingStore;
class PrinterManager;
class SecurityManager;

// GET "/status", GET "/printers", GET and POST "/mappings". The last three
// take the pairing token itself as credential, never a browser pass.
class StatusEndpoints {
public:
    // `serverState` is the listener's live state, read at every request.
    StatusEndpoints(MappingStore& mappings, PrinterManager& printers, SecurityManager& security,
                    const ServerState& serverState);

    HttpResponse handleStatus(const std::optional<QString>& origin) const;
    HttpResponse handlePrinters(const HttpRequest& request) const;
    HttpResponse handleGetMappings(const HttpRequest& request) const;
    HttpResponse handleSetMappings(const HttpRequest& request);

private:
    bool tokenAccepted(const HttpRequest& request) const;

    MappingStore& m_mappings;
    PrinterManager& m_printers;
    SecurityManager& m_security;
    const ServerState& m_serverState;
};
