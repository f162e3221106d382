#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Strict, typed reading of JSON objects, shared by every record that is
// decoded from a request body or a file. A missing required key, a value of
// the wrong JSON type (a string where a number belongs, 1.5 where an integer
// belongs) marks the reader failed; optional keys may be absent or null;
// unknown keys are ignored. Keys are matched exactly.
//
//   JsonReader r(object);
//   Foo foo{r.requiredString(u"name"), r.optionalInt(u"copies")};
//   if (!r.ok()) return std::nullopt;
class JsonReader {
public:
    explicit JsonReader(const QJsonObject& object) : m_object(object) {}

    bool ok() const { return m_ok; }
    // Marks the reader failed, for checks a caller makes itself.
    void fail() { m_ok = false; }

    QString requiredString(QStringView key);
    std::optional<QString> optionalString(QStringView key);
    qint64 requiredInt(QStringView key);
    std::optional<qint64> optionalInt(QStringView key);
    bool requiredBool(QStringView key);
    std::optional<bool> optionalBool(QStringView key);
    QJsonObject requiredObject(QStringView key);
    std::optional<QJsonObject> optionalObject(QStringView key);
    QJsonArray requiredArray(QStringView key);
    std::optional<QJsonArray> optionalArray(QStringView key);

private:
    // The value for a key; none (and failed when required) when absent or
    // null.
    std::optional<QJsonValue> value(QStringView key, bool required);

    QJsonObject m_object;
    bool m_ok = true;
};

// An integral JSON number that fits a signed 64-bit integer, else none.
std::optional<qint64> jsonInteger(const QJsonValue& value);

// One JSON document whose top level is an object; none for malformed JSON,
// an empty text or another top level.
std::optional<QJsonObject> parseJsonObject(const QByteArray& bytes);

// Compact UTF-8 encoding, as sent over HTTP and kept in print-log.json.
QByteArray compactJson(const QJsonObject& object);
QByteArray compactJson(const QJsonArray& array);
