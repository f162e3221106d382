/*
 * Builds the JSON answers about the agent's state, its printers and its label mappings. The two
 * listing handlers leave a callback with PrinterManager and return at once, while the mapping
 * handlers work on the store and return their answer directly. A status answer is put together
 * when the listing arrives, so its configuration, port and pairing data are those of that moment,
 * not of the request's arrival.
 */
#include "status_endpoints.h"

#include "app_info.h"
#include "connect_proof.h"
#include "mapping_store.h"
#include "printer_manager.h"
#include "security_manager.h"

#include <QJsonArray>

#include <algorithm>

namespace {
QJsonArray printersJson(const QList<PrinterInfo>& printers)
{
    QJsonArray array;
    for (const auto& printer : printers)
        array.append(printer.toJson());
    return array;
}

} // namespace

StatusEndpoints::StatusEndpoints(MappingStore& mappings, PrinterManager& printers, SecurityManager& security,
                                 const ServerState& serverState)
    : m_mappings(mappings)
    , m_printers(printers)
    , m_security(security)
    , m_serverState(serverState)
{
}

void StatusEndpoints::handleStatus(const std::optional<QString>& origin, Reply reply)
{
    // The callback calls a member function, so it needs proof that this object still exists; the
    // weak_ptr expires together with m_alive. Without the check, a late listing would use a
    // dangling `this`.
    std::weak_ptr<int> alive = m_alive;
    m_printers.requestPrinters([this, alive, origin, reply](const QList<PrinterInfo>& printers) {
        if (!alive.expired())
            reply(statusAnswer(printers, origin));
    });
}

HttpResponse StatusEndpoints::statusAnswer(const QList<PrinterInfo>& printers,
                                           const std::optional<QString>& origin) const
{
    const AgentConfig& config = m_mappings.config();
    // Only the keys go out here. The mappings themselves are given by handleGetMappings, whose
    // route asks for the pairing token while "/status" asks for none.
    QJsonArray labelTypes;
    for (const auto& entry : config.mappings)
        labelTypes.append(entry.first);

    // The port is the listener's own while it runs and the configured one otherwise, so if the two
    // differ during a run, callers see the one in use.
    QJsonObject status{
        {QStringLiteral("running"), true},
        {QStringLiteral("appName"), QString::fromUtf16(AppInfo::appName)},
        {QStringLiteral("version"), AppInfo::version()},
        {QStringLiteral("port"), m_serverState.isRunning() ? m_serverState.port : config.serverPort},
        {QStringLiteral("printers"), printersJson(printers)},
        {QStringLiteral("configuredLabelTypes"), labelTypes},
        {QStringLiteral("useZpl"), config.useZpl},
        {QStringLiteral("browserConnect"), 1},
    };
    // Without a token hash the "pairing" key is left out altogether, and "rejected" appears only
    // when true, so a reader must treat either one's absence as a no.
    if (const auto& tokenHash = m_security.tokenHash()) {
        QJsonObject pairing{{QStringLiteral("keyId"), ConnectProof::keyId(*tokenHash)}};
        if (m_security.pairingRejected())
            pairing.insert(QStringLiteral("rejected"), true);
        // Inserted last because the status object stores a copy; later changes to `pairing` would
        // not reach it.
        status.insert(QStringLiteral("pairing"), pairing);
    }
    return HttpResponse::json(status, 200, origin);
}

void StatusEndpoints::handlePrinters(const std::optional<QString>& origin, Reply reply)
{
    // Captures no `this`, so it needs no m_alive check: the answer is made from the listing alone.
    m_printers.requestPrinters([origin, reply](const QList<PrinterInfo>& printers) {
        reply(HttpResponse::json(QJsonObject{{QStringLiteral("printers"), printersJson(printers)}}, 200, origin));
    });
}

HttpResponse StatusEndpoints::handleGetMappings(const std::optional<QString>& origin) const
{
    // With no mappings the table stays an empty object, so the "mappings" key is present either
    // way.
    QJsonObject table;
    for (const auto& [key, mapping] : m_mappings.config().mappings)
        table.insert(key, mapping.toJson());
    return HttpResponse::json(QJsonObject{{QStringLiteral("mappings"), table}}, 200, origin);
}

HttpResponse StatusEndpoints::handleSetMappings(const MappingsBody& body, const std::optional<QString>& origin)
{
    // A body its decoder refused never gets this far: route() answers it, and the stored mappings
    // stay as they were.
    m_mappings.setMappings(body.mappings);
    return HttpResponse::json(QJsonObject{{QStringLiteral("ok"), true}}, 200, origin);
}
