/*
 * Converts the agent's configuration record to and from JSON and picks the server address in use.
 * decode parses the bytes and passes the object to AgentConfig::fromJson, which hands each mapping
 * and label type to that type's own fromJson; encode goes the other way through the toJson
 * methods. Reading is all or nothing: the first problem found is kept in a TracedReader, prefixed
 * with its place on the way up, and returned instead of the record. MappingStore then moves the
 * file aside and goes on with defaults, so one wrong type costs every setting.
 */
#include "agent_config.h"

#include "app_info.h"
#include "iso_date.h"
#include "json_decode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {
// Why a key did not read: absent (or null) versus present with a wrong type.
QString keyProblem(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd() || it->isNull())
        return QStringLiteral("missing \"%1\"").arg(key);
    return QStringLiteral("\"%1\" has the wrong type").arg(key);
}

// Remembers the first key whose read failed, so a rejected file can say why.
class TracedReader {
public:
    explicit TracedReader(const QJsonObject& object) : m_object(object), m_reader(object) {}

    bool ok() const { return m_reader.ok() && m_problem.isEmpty(); }
    const QString& problem() const { return m_problem; }
    JsonReader& reader() { return m_reader; }

    // Call after each read of `key`.
    void check(const QString& key)
    {
        // The reader's ok() doesn't say which key failed, so this has to follow each read at once;
        // otherwise a later key would be blamed. Once a problem is noted, later ones don't replace
        // it.
        if (!m_reader.ok() && m_problem.isEmpty())
            m_problem = keyProblem(m_object, key);
    }
    void fail(const QString& problem)
    {
        if (m_problem.isEmpty())
            m_problem = problem;
        // Failing the reader as well keeps the two in step for code that holds only the reader.
        m_reader.fail();
    }

private:
    // Held by reference, so the object must outlive this reader. Each fromJson passes its own
    // parameter, which does.
    const QJsonObject& m_object;
    JsonReader m_reader;
    QString m_problem;
};

// T appears only in the return type, so callers have to name it. `error` may be null when the
// caller doesn't want the reason.
template <typename T>
std::optional<T> failWith(QString* error, const QString& problem)
{
    if (error)
        *error = problem;
    return std::nullopt;
}

// None leaves the key out instead of writing null.
void insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    if (value)
        object.insert(key, *value);
}

// Empty text counts as blank, since the loop then finds nothing to object to. A line break does
// not count as blank.
bool blank(const QString& text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return false;
    }
    return true;
}
} // namespace

QJsonObject PrinterMapping::toJson() const
{
    QJsonObject object{{QStringLiteral("printerName"), printerName}};
    insertOptional(object, QStringLiteral("paperSize"), paperSize);
    insertOptional(object, QStringLiteral("orientation"), orientation);
    if (resolution)
        object.insert(QStringLiteral("resolution"), *resolution);
    return object;
}

std::optional<PrinterMapping> PrinterMapping::fromJson(const QJsonObject& object, QString* error)
{
    TracedReader t(object);
    PrinterMapping m;
    m.printerName = t.reader().requiredString(u"printerName");
    t.check(QStringLiteral("printerName"));
    m.paperSize = t.reader().optionalString(u"paperSize");
    t.check(QStringLiteral("paperSize"));
    m.orientation = t.reader().optionalString(u"orientation");
    t.check(QStringLiteral("orientation"));
    const std::optional<qint64> dpi = t.reader().optionalInt(u"resolution");
    t.check(QStringLiteral("resolution"));
    if (!t.ok())
        return failWith<PrinterMapping>(error, t.problem());
    if (dpi) {
        // Tested as 64 bits before the cast to int: 4294967499 is 2^32 + 203 and would pass for
        // 203 if it were narrowed first.
        if (!isResolution(*dpi))
            return failWith<PrinterMapping>(error, resolutionProblem());
        m.resolution = int(*dpi);
    }
    return m;
}

QJsonObject LabelTypeRow::toJson() const
{
    QJsonObject object{{QStringLiteral("key"), key},
                       {QStringLiteral("displayName"), displayName},
                       {QStringLiteral("group"), group}};
    insertOptional(object, QStringLiteral("paperHint"), paperHint);
    insertOptional(object, QStringLiteral("carrier"), carrier);
    return object;
}

std::optional<LabelTypeRow> LabelTypeRow::fromJson(const QJsonObject& object, QString* error)
{
    TracedReader t(object);
    LabelTypeRow row;
    row.key = t.reader().requiredString(u"key");
    t.check(QStringLiteral("key"));
    row.displayName = t.reader().requiredString(u"displayName");
    t.check(QStringLiteral("displayName"));
    row.paperHint = t.reader().optionalString(u"paperHint");
    t.check(QStringLiteral("paperHint"));
    row.carrier = t.reader().optionalString(u"carrier");
    t.check(QStringLiteral("carrier"));
    row.group = t.reader().requiredString(u"group");
    t.check(QStringLiteral("group"));
    if (!t.ok())
        return failWith<LabelTypeRow>(error, t.problem());
    return row;
}

QJsonObject AgentConfig::toJson() const
{
    // Label types become the members of an object, named by their keys, while the cached rows
    // below keep their list order in an array.
    QJsonObject mappingsObject;
    for (const auto& [key, mapping] : mappings)
        mappingsObject.insert(key, mapping.toJson());
    QJsonArray rows;
    for (const LabelTypeRow& row : labelTypeCache)
        rows.append(row.toJson());

    QJsonObject object{{QStringLiteral("version"), version},
                       {QStringLiteral("serverPort"), serverPort},
                       {QStringLiteral("mappings"), mappingsObject},
                       {QStringLiteral("labelTypeCache"), rows},
                       {QStringLiteral("useZpl"), useZpl},
                       {QStringLiteral("desktopNotifications"), desktopNotifications}};
    insertOptional(object, QStringLiteral("serverHost"), serverHost);
    insertOptional(object, QStringLiteral("serverUrlOverride"), serverUrlOverride);
    if (lastLabelTypeFetchAt)
        object.insert(QStringLiteral("lastLabelTypeFetchAt"), formatIsoUtc(*lastLabelTypeFetchAt));
    return object;
}

std::optional<AgentConfig> AgentConfig::fromJson(const QJsonObject& object, QString* error)
{
    TracedReader t(object);
    // This is the reader inside t, not a copy, so t.check sees the outcome of reads made through
    // r.
    JsonReader& r = t.reader();
    AgentConfig config;

    // An absent key leaves the member's initial value alone, so a file without "serverPort" gives
    // 38271 and one without "serverHost" gives 127.0.0.1.
    if (const auto v = r.optionalInt(u"version"))
        config.version = *v;
    t.check(QStringLiteral("version"));
    if (const auto v = r.optionalInt(u"serverPort"))
        config.serverPort = *v;
    t.check(QStringLiteral("serverPort"));
    if (const auto v = r.optionalString(u"serverHost"))
        config.serverHost = *v;
    t.check(QStringLiteral("serverHost"));
    // Assigned directly, unlike serverHost above, because the default here is already none.
    config.serverUrlOverride = r.optionalString(u"serverUrlOverride");
    t.check(QStringLiteral("serverUrlOverride"));
    if (const auto v = r.optionalBool(u"useZpl"))
        config.useZpl = *v;
    t.check(QStringLiteral("useZpl"));
    if (const auto v = r.optionalBool(u"desktopNotifications"))
        config.desktopNotifications = *v;
    t.check(QStringLiteral("desktopNotifications"));

    if (const auto fetchedAt = r.optionalString(u"lastLabelTypeFetchAt")) {
        // Text that is no date rejects the whole record. The check after this block then leaves
        // the more exact message in place, as the first problem wins.
        config.lastLabelTypeFetchAt = parseIsoUtc(*fetchedAt);
        if (!config.lastLabelTypeFetchAt)
            t.fail(QStringLiteral("\"lastLabelTypeFetchAt\" is not an ISO 8601 date-time in whole seconds"));
    }
    t.check(QStringLiteral("lastLabelTypeFetchAt"));

    if (const auto mappingsObject = r.optionalObject(u"mappings")) {
        // Testing t.ok() here skips the entries once an earlier key has failed, since the record
        // is lost anyway.
        for (auto it = mappingsObject->constBegin(); it != mappingsObject->constEnd() && t.ok(); ++it) {
            const QString where = QStringLiteral("mappings[\"%1\"]").arg(it.key());
            if (!it->isObject()) {
                t.fail(where + QStringLiteral(" is not an object"));
                break;
            }
            QString problem;
            const auto mapping = PrinterMapping::fromJson(it->toObject(), &problem);
            if (!mapping) {
                // The nested reason gets its place in front, for example: mappings["a6"]: missing
                // "printerName".
                t.fail(where + QStringLiteral(": ") + problem);
                break;
            }
            config.mappings.insert_or_assign(it.key(), *mapping);
        }
    }
    t.check(QStringLiteral("mappings"));

    if (const auto rows = r.optionalArray(u"labelTypeCache")) {
        // The index in messages counts from 0. Rows that share a key are all kept, in file order;
        // nothing here looks for duplicates.
        for (qsizetype i = 0; i < rows->size() && t.ok(); ++i) {
            const QString where = QStringLiteral("labelTypeCache[%1]").arg(i);
            const QJsonValue value = rows->at(i);
            if (!value.isObject()) {
                t.fail(where + QStringLiteral(" is not an object"));
                break;
            }
            QString problem;
            const auto row = LabelTypeRow::fromJson(value.toObject(), &problem);
            if (!row) {
                t.fail(where + QStringLiteral(": ") + problem);
                break;
            }
            config.labelTypeCache.append(*row);
        }
    }
    t.check(QStringLiteral("labelTypeCache"));

    if (!t.ok())
        return failWith<AgentConfig>(error, t.problem());
    return config;
}

QString AgentConfig::effectiveServerUrl() const
{
    // Read on each call, not cached. An unset variable gives an empty string, which blank() treats
    // like one of spaces, so both fall through to the override.
    const QString fromEnvironment = qEnvironmentVariable("QUARVEL_SERVER_URL");
    if (!blank(fromEnvironment))
        return fromEnvironment;
    if (serverUrlOverride && !blank(*serverUrlOverride))
        return *serverUrlOverride;
    return QString::fromUtf16(AppInfo::defaultServerUrl);
}

std::variant<AgentConfig, QString> AgentConfig::decode(const QByteArray& bytes)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return QStringLiteral("not valid JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
    // An array is valid JSON too and passes the parse above, so it needs a reason of its own.
    if (!document.isObject())
        return QStringLiteral("not a JSON object");
    QString problem;
    // The record is moved out of the optional, which spares a copy of the mappings and label
    // types.
    if (auto config = fromJson(document.object(), &problem))
        return *std::move(config);
    return problem;
}

QByteArray AgentConfig::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Indented);
}
