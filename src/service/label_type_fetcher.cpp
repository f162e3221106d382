/*
 * Fetches the label types in one authenticated request and sorts the outcome. refresh() checks
 * token and URL before anything is sent, then leaves the rest to finish(), which runs when the
 * reply ends. finish() updates the pairing flag and the stored list before it calls `done`, so the
 * callback sees the new state.
 */
#include "label_type_fetcher.h"

#include "json_decode.h"
#include "mapping_store.h"
#include "quarvel_server.h"
#include "security_manager.h"

#include <QNetworkReply>
#include <QTimer>

namespace {

// All or nothing: one entry that is not an object or fails to decode rejects the whole list, so a
// partial one is never stored. An empty array is valid and gives an empty list.
std::optional<QList<LabelTypeRow>> decodeLabelTypes(const QByteArray& body)
{
    const auto object = parseJsonObject(body);
    if (!object)
        return std::nullopt;
    JsonReader reader(*object);
    const QJsonArray array = reader.requiredArray(u"labelTypes");
    if (!reader.ok())
        return std::nullopt;
    QList<LabelTypeRow> rows;
    rows.reserve(array.size());
    for (const QJsonValue& value : array) {
        if (!value.isObject())
            return std::nullopt;
        auto row = LabelTypeRow::fromJson(value.toObject());
        if (!row)
            return std::nullopt;
        rows.append(std::move(*row));
    }
    return rows;
}

} // namespace

LabelTypeFetcher::LabelTypeFetcher(MappingStore& mappingStore, SecurityManager& securityManager, QObject* parent)
    : QObject(parent), m_mappingStore(mappingStore), m_securityManager(securityManager)
{
}

void LabelTypeFetcher::refresh(Completion done)
{
    // Moves `done` out of refresh(), so each use must return at once. The timer is bound to this
    // object: if the fetcher is destroyed first, `done` does not run.
    const auto failLater = [this, &done](FetchFailure failure) {
        QTimer::singleShot(0, this, [done = std::move(done), failure] { done(failure); });
    };

    const std::optional<QString> token = m_securityManager.readToken();
    if (!token)
        return failLater(FetchError::noToken());

    const auto url = QuarvelServer::url(QString::fromUtf16(QuarvelServer::labelTypesPath),
                                        m_mappingStore.config().effectiveServerUrl());
    if (const auto* error = std::get_if<UrlError>(&url)) {
        switch (*error) {
        case UrlError::invalid: return failLater(FetchError::invalidUrl());
        case UrlError::insecure: return failLater(FetchError::insecureUrl());
        }
    }

    // Checked before the request is built, so a token that cannot be sent causes no network
    // traffic.
    if (!ServiceRequest::isSendableToken(*token))
        return failLater(ServiceRequest::unsendableToken());

    QNetworkReply* reply = m_network.get(ServiceRequest::make(std::get<QUrl>(url), *token, m_timeout));
    ServiceRequest::bound(*reply, m_replyLimits);
    connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
        // The reply is still emitting its signal here, so it is deleted later; finish() can go on
        // reading it.
        reply->deleteLater();
        finish(reply, done);
    });
}

void LabelTypeFetcher::finish(QNetworkReply* reply, const Completion& done)
{
    const ServiceRequest::Reply outcome = ServiceRequest::classify(*reply);
    if (const auto* transport = std::get_if<TransportError>(&outcome))
        return done(*transport);
    // An outcome that is not HTTP has no status to report, so it shares the decode error.
    if (std::holds_alternative<ServiceRequest::NotHttp>(outcome))
        return done(FetchError::decode());

    const auto& answer = std::get<ServiceRequest::HttpAnswer>(outcome);
    if (answer.status == 401) {
        m_securityManager.clearPasses();
        if (!m_securityManager.pairingRejected())
            m_securityManager.setPairingRejected(true);
        return done(FetchError::unauthorized());
    }
    // Other statuses, such as 500, say nothing about the pairing, so the flag keeps its value.
    if (answer.status != 200)
        return done(FetchError::http(answer.status));

    // Cleared before decoding, because the 200 alone shows that the token was accepted. The setter
    // is called only when the flag changes.
    if (m_securityManager.pairingRejected())
        m_securityManager.setPairingRejected(false);
    auto rows = decodeLabelTypes(answer.body);
    if (!rows)
        return done(FetchError::decode());
    m_mappingStore.setLabelTypeCache(*rows);
    done(std::nullopt);
}
