/*
 * Converts the finalize body between JSON and its two strings; decoding wraps the raw bytes in a
 * request to reuse its JSON parsing, and turns a failure into a 400 refusal.
 */
#include "pair_finalize_body.h"

#include "http_request.h"
#include "json_decode.h"

using namespace Qt::StringLiterals;

QJsonObject PairFinalizeBody::toJson() const
{
    return QJsonObject{{u"nonce"_s, nonce}, {u"token"_s, token}};
}

std::optional<PairFinalizeBody> PairFinalizeBody::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    PairFinalizeBody body{reader.requiredString(u"nonce"), reader.requiredString(u"token")};
    // Asked after both reads, so one bad field fails the whole body.
    return reader.ok() ? std::optional(body) : std::nullopt;
}

std::variant<PairFinalizeBody, BodyRefusal> PairFinalizeBody::decode(const QByteArray& body)
{
    HttpRequest holder;
    holder.body = body;
    if (auto decoded = holder.bodyJSON<PairFinalizeBody>())
        return *std::move(decoded);
    return BodyRefusal{400, u"Invalid body \u2014 expected { nonce, token }."_s};
}
