#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <variant>

// The printer assigned to one label type.
struct PrinterMapping {
    QString printerName;
    std::optional<QString> paperSize;
    std::optional<QString> orientation;
    // Dots per inch of a label printer on a raw queue: 203, 300 or 600;
    // none means 203.
    std::optional<int> resolution = std::nullopt;

    static constexpr int defaultResolution = 203;
    static constexpr std::array<int, 3> resolutions { 203, 300, 600 };
    static bool isResolution(qint64 dpi) { return std::find(resolutions.begin(), resolutions.end(), dpi) != resolutions.end(); }
    int resolutionOrDefault() const { return resolution.value_or(defaultResolution); }

    bool operator==(const PrinterMapping&) const = default;
    QJsonObject toJson() const; // optional fields left out when none
    // The reason fromJson gives for a resolution out of the three.
    static QString resolutionProblem() { return QStringLiteral("resolution must be 203, 300 or 600"); }
    // `error` receives a short reason on failure.
    static std::optional<PrinterMapping> fromJson(const QJsonObject& object, QString* error = nullptr);
};

// One label type as the service describes it.
struct LabelTypeRow {
    QString key;
    QString displayName;
    std::optional<QString> paperHint;
    std::optional<QString> carrier;
    QString group;

    bool operator==(const LabelTypeRow&) const = default;
    QJsonObject toJson() const;
    static std::optional<LabelTypeRow> fromJson(const QJsonObject& object, QString* error = nullptr);
};

// The configuration record kept in config.json.
struct AgentConfig {
    static constexpr int defaultServerPort = 38271;

    qint64 version = 1;
    qint64 serverPort = defaultServerPort;
    std::optional<QString> serverHost = QStringLiteral("127.0.0.1");
    std::optional<QString> serverUrlOverride;
    std::map<QString, PrinterMapping> mappings; // sorted by key
    QList<LabelTypeRow> labelTypeCache;
    std::optional<QDateTime> lastLabelTypeFetchAt;
    bool useZpl = false;
    // Labels that didn't print and printers in trouble are told on the
    // desktop; a file from before the setting existed reads as on.
    bool desktopNotifications = true;

    bool operator==(const AgentConfig&) const = default;
    QJsonObject toJson() const;
    // Every key optional with its default; a wrong type anywhere fails the
    // whole record. `error` receives a short reason on failure.
    static std::optional<AgentConfig> fromJson(const QJsonObject& object, QString* error = nullptr);
    // The whole of config.json, or why it is unusable.
    static std::variant<AgentConfig, QString> decode(const QByteArray& bytes);
    // config.json as saved: indented JSON.
    QByteArray encode() const;

    // $QUARVEL_SERVER_URL (when not only spaces and tabs), else the override
    // (same rule), else the production service; returned untrimmed.
    QString effectiveServerUrl() const;
};
