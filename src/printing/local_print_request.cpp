/*
 * Turns print requests and their answers from JSON into plain structs and back. Decoding reads the
 * fields through one JsonReader and asks only at the end whether the reading held, so a body
 * yields a filled struct or none. Encoding leaves out the key of a missing optional value, while
 * an answer's success and jobId are always written.
 */
#include "local_print_request.h"

#include "json_decode.h"
#include "text.h"

namespace {
void insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    // A present but empty string is still written; only a missing value drops the key.
    if (value)
        object.insert(key, *value);
}
} // namespace

QJsonObject PrintMetadata::toJson() const
{
    QJsonObject object;
    insertOptional(object, QStringLiteral("orderId"), orderId);
    insertOptional(object, QStringLiteral("orderNumber"), orderNumber);
    insertOptional(object, QStringLiteral("shipmentId"), shipmentId);
    insertOptional(object, QStringLiteral("carrier"), carrier);
    insertOptional(object, QStringLiteral("service"), service);
    return object;
}

std::optional<PrintMetadata> PrintMetadata::fromJson(const QJsonObject& object)
{
    JsonReader r(object);
    // The braces fill the struct in declaration order; as the five fields share one type, a
    // swapped pair would compile and silently mix up the values.
    PrintMetadata metadata{r.optionalString(u"orderId"), r.optionalString(u"orderNumber"),
                           r.optionalString(u"shipmentId"), r.optionalString(u"carrier"),
                           r.optionalString(u"service")};
    if (!r.ok())
        return std::nullopt;
    return metadata;
}

std::optional<LocalPrintRequest> LocalPrintRequest::fromJson(const QJsonObject& object)
{
    JsonReader r(object);
    LocalPrintRequest request;
    request.labelType = r.requiredString(u"labelType");
    request.jobId = r.requiredString(u"jobId");
    request.fileType = r.requiredString(u"fileType");
    // Taken without a range check; PrintEndpoints::handlePrint reads a missing value as 1 and
    // bounds the rest.
    request.copies = r.optionalInt(u"copies");
    request.base64Content = r.optionalString(u"base64Content");
    request.fileUrl = r.optionalString(u"fileUrl");
    const auto metadata = r.optionalObject(u"metadata");
    if (!r.ok())
        return std::nullopt;
    // Missing metadata is accepted, but metadata that cannot be read refuses the whole request.
    if (metadata) {
        request.metadata = PrintMetadata::fromJson(*metadata);
        if (!request.metadata)
            return std::nullopt;
    }
    return request;
}

QJsonObject LocalPrintResult::toJson() const
{
    // QJsonObject keeps its keys sorted; the wire order is not significant
    // to any reader of this body.
    // Error texts may quote what the caller sent; none goes back in full.
    QJsonObject object{{QStringLiteral("success"), success}, {QStringLiteral("jobId"), Text::capped(jobId)}};
    insertOptional(object, QStringLiteral("printer"), Text::capped(printer));
    insertOptional(object, QStringLiteral("error"), Text::capped(error));
    insertOptional(object, QStringLiteral("message"), Text::capped(message));
    return object;
}
