#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Order and shipment context of a print request; only `orderNumber` and
// `carrier` reach the activity log.
struct PrintMetadata {
    std::optional<QString> orderId;
    std::optional<QString> orderNumber;
    std::optional<QString> shipmentId;
    std::optional<QString> carrier;
    std::optional<QString> service;

    bool operator==(const PrintMetadata&) const = default;
    QJsonObject toJson() const; // absent fields left out
    static std::optional<PrintMetadata> fromJson(const QJsonObject& object);
};

// The body of POST "/print".
struct LocalPrintRequest {
    QString labelType;
    QString jobId;
    QString fileType;
    std::optional<qint64> copies;
    std::optional<QString> base64Content;
    std::optional<QString> fileUrl; // read and never used
    std::optional<PrintMetadata> metadata;

    bool operator==(const LocalPrintRequest&) const = default;
    static std::optional<LocalPrintRequest> fromJson(const QJsonObject& object);
};

// The answer of POST "/print" and POST "/test-print".
struct LocalPrintResult {
    bool success = false;
    QString jobId;
    std::optional<QString> printer;
    std::optional<QString> error;
    std::optional<QString> message;

    bool operator==(const LocalPrintResult&) const = default;
    QJsonObject toJson() const; // absent fields left out
};
