#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The optional fields of a POST "/test-print" body. A missing or malformed
// body asks for nothing in particular.
struct TestPrintBody {
    std::optional<QString> labelType;
    std::optional<QString> printerName;

    friend bool operator==(const TestPrintBody&, const TestPrintBody&) = default;
    static std::optional<TestPrintBody> fromJson(const QJsonObject& object);
    static TestPrintBody of(const QByteArray& body);
};
