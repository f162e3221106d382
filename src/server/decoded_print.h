#pragma once

#include "body_refusal.h"
#include "local_print_request.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

// A POST "/print" body as decoded off the main thread: the request, or why
// it is refused. Pure; safe on any thread.
struct DecodedPrint {
    // The longest label type, job id, file type or metadata value a print
    // request may carry, in characters.
    static constexpr qsizetype maxFieldLength = 256;

    std::optional<LocalPrintRequest> request; // none: malformed ("invalid body")
    std::optional<QString> overlong;          // the first field over the limit, by its wire name
    QByteArray digest;                        // SHA-256 of the whole body

    static DecodedPrint of(const QByteArray& body);
    // The same, a malformed body ("invalid body") or an overlong field
    // refused with 400.
    static std::variant<DecodedPrint, BodyRefusal> decode(const QByteArray& body);
    // "<field> is longer than 256 characters."
    static QString overlongMessage(const QString& field);
    // The first of the fields, in the order given, that is over the limit.
    static std::optional<QString> overlongField(
        std::initializer_list<std::pair<const char16_t*, const std::optional<QString>*>> fields);
};
