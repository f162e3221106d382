#pragma once

#include "fetch_error.h"
#include "service_request.h"

#include <QNetworkAccessManager>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class MappingStore;
class SecurityManager;

// Downloads the account's label types with the pairing token, stores them in
// the configuration and keeps the pairing flags in step with the service's
// answer. Nothing is cached between calls. Main thread only.
class LabelTypeFetcher : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const std::optional<FetchFailure>& failure)>;

    LabelTypeFetcher(MappingStore& mappingStore, SecurityManager& securityManager, QObject* parent = nullptr);

    // One fetch. `done` runs on the main thread with none on success, and
    // always later, never inside this call. A 401 empties the browser passes
    // and sets pairingRejected; a 200 clears it even when the body then fails
    // to decode; no failure touches the stored label types. Overlapping
    // fetches each apply their own outcome as they finish.
    void refresh(Completion done);

    // The transfer timeout; tests shorten it.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // The bounds on a whole reply; tests shrink them.
    void setReplyLimits(ServiceRequest::Limits limits) { m_replyLimits = limits; }

private:
    void finish(QNetworkReply* reply, const Completion& done);

    MappingStore& m_mappingStore;
    SecurityManager& m_securityManager;
    QNetworkAccessManager m_network;
    std::chrono::milliseconds m_timeout = ServiceRequest::defaultTimeout;
    ServiceRequest::Limits m_replyLimits;
};
