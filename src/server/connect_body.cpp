/*
 * Converts between the connect body's JSON object and its struct, and answers a body that does not
 * decode with one fixed 400 refusal.
 */
#include "connect_body.h"

#include "http_request.h"
#include "json_decode.h"

using namespace Qt::StringLiterals;

QJsonObject ConnectBody::toJson() const
{
    return QJsonObject{{u"nonce"_s, nonce}, {u"grant"_s, grant}};
}

std::optional<ConnectBody> ConnectBody::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    // Both fields are read before ok() is asked, so one check covers the two.
    ConnectBody body{reader.requiredString(u"nonce"), reader.requiredString(u"grant")};
    return reader.ok() ? std::optional(body) : std::nullopt;
}

std::variant<ConnectBody, BodyRefusal> ConnectBody::decode(const QByteArray& body)
{
    HttpRequest holder;
    holder.body = body;
    if (auto decoded = holder.bodyJSON<ConnectBody>())
        return *std::move(decoded);
    return BodyRefusal{400, u"Invalid body \u2014 expected { nonce, grant }."_s};
}
