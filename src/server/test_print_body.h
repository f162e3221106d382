#pragma once

#include "body_refusal.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>

// The optional fields of a POST "/test-print" body. A missing or malformed
// body asks for nothing in particular.
struct TestPrintBody {
    std::optional<QString> labelType;
    std::optional<QString> printerName;

    friend bool operator==(const TestPrintBody&, const TestPrintBody&) = default;
    static std::optional<TestPrintBody> fromJson(const QJsonObject& object);
    static TestPrintBody of(const QByteArray& body);
    // The same, with an overlong label type refused with 400.
    static std::variant<TestPrintBody, BodyRefusal> decode(const QByteArray& body);
};
