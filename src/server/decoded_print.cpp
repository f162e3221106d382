/*
 * Decodes a print request body into a typed request and its digest, and refuses it when it is
 * malformed or a text field is too long. of() fills a DecodedPrint and leaves a failure visible in
 * its fields; decode() calls of() and turns either failure into a 400 BodyRefusal. Both work on
 * the body alone and keep nothing between calls.
 */
#include "decoded_print.h"

#include "http_request.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace {
// Code points, so that surrogate pairs do not count twice.
qsizetype characterCount(const QString& text)
{
    qsizetype count = 0;
    for (auto it = text.cbegin(); it != text.cend(); ++it) {
        // U+1F600 is stored as two units, high then low, and adds 1.
        if (!it->isLowSurrogate())
            ++count;
    }
    return count;
}
} // namespace

std::optional<QString> DecodedPrint::overlongField(
    std::initializer_list<std::pair<const char16_t*, const std::optional<QString>*>> fields)
{
    for (const auto& [name, value] : fields) {
        // An absent value passes, and so does one of exactly 256 code points; 257 is reported.
        if (*value && characterCount(**value) > maxFieldLength)
            return QString::fromUtf16(name);
    }
    return std::nullopt;
}

QString DecodedPrint::overlongMessage(const QString& field)
{
    return field + u" is longer than "_s + QString::number(maxFieldLength) + u" characters."_s;
}

DecodedPrint DecodedPrint::of(const QByteArray& body)
{
    DecodedPrint decoded;
    // Hashed before decoding, so a malformed body has its digest too.
    decoded.digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256);
    HttpRequest holder;
    holder.body = body;
    decoded.request = holder.bodyJSON<LocalPrintRequest>();
    if (!decoded.request)
        return decoded;
    // Before anything is logged or answered: both keep what they are given.
    const std::optional<QString> labelType = decoded.request->labelType;
    const std::optional<QString> jobId = decoded.request->jobId;
    const std::optional<QString> fileType = decoded.request->fileType;
    const PrintMetadata metadata = decoded.request->metadata.value_or(PrintMetadata{});
    // The list holds pointers to the locals above, which must live until the call returns. With
    // several fields too long, the earliest here is named.
    decoded.overlong = overlongField({{u"labelType", &labelType}, {u"jobId", &jobId}, {u"fileType", &fileType},
                                      {u"metadata.orderId", &metadata.orderId},
                                      {u"metadata.orderNumber", &metadata.orderNumber},
                                      {u"metadata.shipmentId", &metadata.shipmentId},
                                      {u"metadata.carrier", &metadata.carrier},
                                      {u"metadata.service", &metadata.service}});
    return decoded;
}

std::variant<DecodedPrint, BodyRefusal> DecodedPrint::decode(const QByteArray& body)
{
    DecodedPrint decoded = of(body);
    if (!decoded.request)
        return BodyRefusal{400, u"invalid body"_s};
    if (decoded.overlong)
        return BodyRefusal{400, overlongMessage(*decoded.overlong)};
    return decoded;
}
