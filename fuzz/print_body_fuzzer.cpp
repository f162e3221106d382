// Feeds arbitrary bytes to the POST "/print" and POST "/test-print" body
// decoders. A print body is refused as malformed or for the first field
// over 256 characters, or taken with every field within the limit; what is
// taken decodes the same again from its own JSON. A test-print body never
// fails: what it cannot read asks for nothing.

#include "decoded_print.h"
#include "fuzz_check.h"
#include "json_decode.h"
#include "test_print_body.h"

#include <QJsonObject>

#include <cstdint>

namespace {

// Counts characters rather than UTF-16 units by skipping the low half of each surrogate pair: the
// letter a followed by one emoji is three units but counts as 2.
qsizetype codePoints(const QString& text)
{
    qsizetype count = 0;
    for (const QChar c : text)
        count += c.isLowSurrogate() ? 0 : 1;
    return count;
}

// An absent field is within the limit, and so is one of exactly maxFieldLength characters.
bool within(const std::optional<QString>& text)
{
    return !text || codePoints(*text) <= DecodedPrint::maxFieldLength;
}

// Leaves the key out when there is no value, so an absent field and a present but empty one give
// different JSON.
void insert(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    if (value)
        object.insert(key, *value);
}

QJsonObject toJson(const LocalPrintRequest& request)
{
    QJsonObject object{{QStringLiteral("labelType"), request.labelType},
                       {QStringLiteral("jobId"), request.jobId},
                       {QStringLiteral("fileType"), request.fileType}};
    if (request.copies)
        object.insert(QStringLiteral("copies"), *request.copies);
    insert(object, QStringLiteral("base64Content"), request.base64Content);
    insert(object, QStringLiteral("fileUrl"), request.fileUrl);
    if (request.metadata)
        object.insert(QStringLiteral("metadata"), request.metadata->toJson());
    return object;
}

void checkPrint(const QByteArray& bytes)
{
    const DecodedPrint decoded = DecodedPrint::of(bytes);
    if (!decoded.request) {
        check(!decoded.overlong, "a malformed body names an overlong field");
        return;
    }
    const LocalPrintRequest& request = *decoded.request;
    const PrintMetadata metadata = request.metadata.value_or(PrintMetadata{});
    // The order is part of the check: the loop below takes the first overlong entry as the one the
    // decoder must name. base64Content and fileUrl are not listed, so their length is not checked
    // here.
    const std::pair<const char*, std::optional<QString>> fields[] = {
        {"labelType", request.labelType},
        {"jobId", request.jobId},
        {"fileType", request.fileType},
        {"metadata.orderId", metadata.orderId},
        {"metadata.orderNumber", metadata.orderNumber},
        {"metadata.shipmentId", metadata.shipmentId},
        {"metadata.carrier", metadata.carrier},
        {"metadata.service", metadata.service},
    };
    if (decoded.overlong) {
        // The first one over the limit, in the fixed order, and only that.
        bool found = false;
        // With a jobId and a metadata.carrier of 300 characters each, the loop stops at jobId, and
        // a decoder that named metadata.carrier would fail the check.
        for (const auto& [name, value] : fields) {
            if (!within(value)) {
                check(*decoded.overlong == QString::fromLatin1(name), "refusal names another field than the first");
                found = true;
                break;
            }
        }
        check(found, "refused a body whose fields are all within the limit");
        check(DecodedPrint::overlongMessage(*decoded.overlong)
                  == *decoded.overlong + QStringLiteral(" is longer than 256 characters."),
              "refusal text is not the documented one");
        return;
    }
    for (const auto& field : fields)
        check(within(field.second), "took a field over 256 characters");

    // Only bodies without an overlong field get here. Comparing the optionals also catches a
    // second decode that yields no request at all, since an empty optional never equals a filled
    // one.
    const DecodedPrint again = DecodedPrint::of(compactJson(toJson(request)));
    check(again.request == decoded.request && !again.overlong, "the taken request decodes differently from its JSON");
}

void checkTestPrint(const QByteArray& bytes)
{
    const TestPrintBody body = TestPrintBody::of(bytes);
    check(TestPrintBody::of(bytes) == body, "same bytes decoded differently");
    // A body that asks for nothing has no fields to write back, so the round trip is skipped.
    if (body == TestPrintBody{})
        return;
    QJsonObject object;
    insert(object, QStringLiteral("labelType"), body.labelType);
    insert(object, QStringLiteral("printerName"), body.printerName);
    check(TestPrintBody::of(compactJson(object)) == body, "the test-print body decodes differently from its JSON");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Both decoders see the same input; an early return in the first check does not keep the
    // second from running.
    checkPrint(bytes);
    checkTestPrint(bytes);
    return 0;
}
