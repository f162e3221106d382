// Feeds arbitrary bytes to the POST "/pair-finalize" and POST "/connect"
// body decoders and the token shape check. A refusal is 400 with the
// documented text; a taken body decodes the same from its own JSON; a
// token that passes the shape check is 32 to 256 characters of at most
// 1,024 bytes, with no white space or control character inside.

#include "connect_body.h"
#include "fuzz_check.h"
#include "json_decode.h"
#include "pair_finalize_body.h"
#include "pairing_token.h"

#include <cstdint>

namespace {

template <typename Body>
const Body* taken(const std::variant<Body, BodyRefusal>& decoded, const QString& refusalText)
{
    if (const auto* refusal = std::get_if<BodyRefusal>(&decoded)) {
        check(refusal->status == 400 && refusal->message == refusalText, "refusal is not the documented one");
        return nullptr;
    }
    const Body& body = std::get<Body>(decoded);
    const auto again = Body::decode(compactJson(body.toJson()));
    check(std::get_if<Body>(&again) && std::get<Body>(again) == body, "the taken body decodes differently from its JSON");
    return &body;
}

void checkTokenShape(const QString& sent)
{
    const QString token = sent.trimmed();
    if (PairingToken::isWellFormed(token))
        check(PairingToken::isAcceptedFromService(token), "a token a user may type is refused from the service");
    if (!PairingToken::isAcceptedFromService(token))
        return; // answered "Pairing token has the wrong shape."
    check(PairingToken::isAcceptedFromService(sent), "the shape check depends on trimming");
    check(token.toUtf8().size() <= PairingToken::maxBytes, "took a token over 1024 bytes");
    const qsizetype length = PairingToken::characterCount(token);
    check(length >= PairingToken::minLength && length <= PairingToken::maxLength, "took a token of the wrong length");
    for (const QChar c : token)
        check(c.category() != QChar::Other_Control, "took a token with a control character");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto finalize = PairFinalizeBody::decode(bytes);
    if (const auto* body = taken(finalize, QStringLiteral("Invalid body \u2014 expected { nonce, token }.")))
        checkTokenShape(body->token);
    taken(ConnectBody::decode(bytes), QStringLiteral("Invalid body \u2014 expected { nonce, grant }."));
    return 0;
}
