/*
 * Reads typed fields out of a JSON object and converts between JSON and bytes. Each JsonReader
 * getter fetches through value() and checks the type; on a mismatch it clears the shared m_ok and
 * returns an empty, zero or false value instead of stopping. No getter sets m_ok back to true, so
 * a caller can read a whole record and test ok() once at the end. Until then, a returned default
 * may stand for a failure.
 */
#include "json_decode.h"

#include <QJsonDocument>

#include <cmath>

std::optional<QJsonValue> JsonReader::value(QStringView key, bool required)
{
    const auto it = m_object.constFind(key.toString());
    if (it == m_object.constEnd() || it->isNull() || it->isUndefined()) {
        if (required)
            m_ok = false;
        return std::nullopt;
    }
    return *it;
}

QString JsonReader::requiredString(QStringView key)
{
    // value() has already failed the reader for a missing key, so only a wrong type is marked
    // below; the other required getters work alike.
    const auto v = value(key, true);
    if (!v)
        return {};
    if (!v->isString()) {
        m_ok = false;
        return {};
    }
    return v->toString();
}

std::optional<QString> JsonReader::optionalString(QStringView key)
{
    const auto v = value(key, false);
    if (!v)
        return std::nullopt;
    // A wrong type fails the reader even for an optional key, so none means absent or null only
    // while ok() holds.
    if (!v->isString()) {
        m_ok = false;
        return std::nullopt;
    }
    return v->toString();
}

qint64 JsonReader::requiredInt(QStringView key)
{
    const auto v = value(key, true);
    if (!v)
        return 0;
    const auto n = jsonInteger(*v);
    if (!n) {
        m_ok = false;
        return 0;
    }
    return *n;
}

std::optional<qint64> JsonReader::optionalInt(QStringView key)
{
    const auto v = value(key, false);
    if (!v)
        return std::nullopt;
    const auto n = jsonInteger(*v);
    if (!n)
        m_ok = false;
    return n;
}

bool JsonReader::requiredBool(QStringView key)
{
    const auto v = value(key, true);
    if (!v)
        return false;
    if (!v->isBool()) {
        m_ok = false;
        return false;
    }
    return v->toBool();
}

std::optional<bool> JsonReader::optionalBool(QStringView key)
{
    const auto v = value(key, false);
    if (!v)
        return std::nullopt;
    if (!v->isBool()) {
        m_ok = false;
        return std::nullopt;
    }
    return v->toBool();
}

QJsonObject JsonReader::requiredObject(QStringView key)
{
    const auto v = value(key, true);
    if (!v)
        return {};
    if (!v->isObject()) {
        m_ok = false;
        return {};
    }
    return v->toObject();
}

std::optional<QJsonObject> JsonReader::optionalObject(QStringView key)
{
    const auto v = value(key, false);
    if (!v)
        return std::nullopt;
    if (!v->isObject()) {
        m_ok = false;
        return std::nullopt;
    }
    return v->toObject();
}

QJsonArray JsonReader::requiredArray(QStringView key)
{
    const auto v = value(key, true);
    if (!v)
        return {};
    if (!v->isArray()) {
        m_ok = false;
        return {};
    }
    return v->toArray();
}

std::optional<QJsonArray> JsonReader::optionalArray(QStringView key)
{
    const auto v = value(key, false);
    if (!v)
        return std::nullopt;
    if (!v->isArray()) {
        m_ok = false;
        return std::nullopt;
    }
    return v->toArray();
}

std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // QJsonValue keeps integers that fit 64 bits exactly; anything else is
    // a double, which must be whole and in range to count.
    const QVariant variant = value.toVariant();
    // Taking the stored integer directly keeps 9007199254740993 exact, which a double would round
    // to 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double d = value.toDouble();
    // The upper bound is exclusive because the literal is 2^63 as a double, one past the largest
    // qint64, while -2^63 itself fits. Casting a value outside this range would be undefined
    // behaviour.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<QJsonObject> parseJsonObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // An array at the top level parses without error, so the object check is needed as well.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QByteArray compactJson(const QJsonObject& object)
{
    // QJsonObject keeps its keys sorted, so the output follows key order, not the order of
    // insertion.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compactJson(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}
