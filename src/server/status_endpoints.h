#pragma once

#include "http_response.h"
#include "mappings_body.h"
#include "server_state.h"

#include <memory>

class MappingStore;
class PrinterManager;
struct PrinterInfo;
class SecurityManager;

// GET "/status", GET "/printers", GET and POST "/mappings". The first two
// answer once a fresh printer listing is in, without holding up the thread
// meanwhile.
class StatusEndpoints {
public:
    // `serverState` is the listener's live state, read at every request.
    StatusEndpoints(MappingStore& mappings, PrinterManager& printers, SecurityManager& security,
                    const ServerState& serverState);

    void handleStatus(const std::optional<QString>& origin, Reply reply);
    void handlePrinters(const std::optional<QString>& origin, Reply reply);
    HttpResponse handleGetMappings(const std::optional<QString>& origin) const;
    HttpResponse handleSetMappings(const MappingsBody& body, const std::optional<QString>& origin);

private:
    HttpResponse statusAnswer(const QList<PrinterInfo>& printers, const std::optional<QString>& origin) const;

    MappingStore& m_mappings;
    PrinterManager& m_printers;
    SecurityManager& m_security;
    const ServerState& m_serverState;
    // Listings that arrive after this object is gone answer no one.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
