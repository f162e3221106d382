#pragma once

#include "http_request.h"
#include "http_response.h"
#include "server_state.h"

#include <memory>

class MappingStore;
class PrinterManager;
struct PrinterInfo;
class SecurityManager;

// GET "/status", GET "/printers", GET and POST "/mappings". The last three
// take the pairing token itself as credential, never a browser pass. The
// first two answer once a fresh printer listing is in, without holding up
// the thread meanwhile.
class StatusEndpoints {
public:
    // `serverState` is the listener's live state, read at every request.
    StatusEndpoints(MappingStore& mappings, PrinterManager& printers, SecurityManager& security,
                    const ServerState& serverState);

    void handleStatus(const std::optional<QString>& origin, Reply reply);
    void handlePrinters(const HttpRequest& request, Reply reply);
    HttpResponse handleGetMappings(const HttpRequest& request) const;
    HttpResponse handleSetMappings(const HttpRequest& request);

private:
    bool tokenAccepted(const HttpRequest& request) const;
    HttpResponse statusAnswer(const QList<PrinterInfo>& printers, const std::optional<QString>& origin) const;

    MappingStore& m_mappings;
    PrinterManager& m_printers;
    SecurityManager& m_security;
    const ServerState& m_serverState;
    // Listings that arrive after this object is gone answer no one.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
