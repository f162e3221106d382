/*
 * Reads a test-print body leniently: of() turns one that cannot be read into empty fields, and
 * decode() adds the single refusal, for an overlong label type.
 */
#include "test_print_body.h"

#include "decoded_print.h"
#include "http_request.h"
#include "json_decode.h"

std::optional<TestPrintBody> TestPrintBody::fromJson(const QJsonObject& object)
{
    JsonReader r(object);
    TestPrintBody body{r.optionalString(u"labelType"), r.optionalString(u"printerName")};
    // Asked after both reads, so one bad field discards the other as well.
    if (!r.ok())
        return std::nullopt;
    return body;
}

TestPrintBody TestPrintBody::of(const QByteArray& body)
{
    // A request holding nothing but the body, made just to reuse bodyJSON.
    HttpRequest holder;
    holder.body = body;
    return holder.bodyJSON<TestPrintBody>().value_or(TestPrintBody{});
}

std::variant<TestPrintBody, BodyRefusal> TestPrintBody::decode(const QByteArray& body)
{
    TestPrintBody decoded = of(body);
    if (const auto field = DecodedPrint::overlongField({{u"labelType", &decoded.labelType}}))
        return BodyRefusal{400, DecodedPrint::overlongMessage(*field)};
    return decoded;
}
