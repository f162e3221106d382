/*
 * Reads and writes one activity log entry as JSON, with its stage times nested inside.
 * PrintLogEntry::fromJson is strict about the core of the entry and gives none when a required
 * key, the id or the timestamp doesn't read; after that it adds the window's text and the job's
 * later state, where a bad value is merely dropped. toJson leaves out fields that are none, so
 * they read back as none. An entry from make counts as failed until its success is set.
 */
#include "print_log_entry.h"

#include "iso_date.h"
#include "json_decode.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {
// Only the bare 8-4-4-4-12 form reads (no braces, no URN), either case.
std::optional<QUuid> parseUuid(const QString& text)
{
    // QUuid::fromString takes braces as well, so the shape is tested first. The pattern is static
    // and therefore built only once.
    static const QRegularExpression shape(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

void insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    if (value)
        object.insert(key, *value);
}
// The job's later state is a bonus: a field of the wrong shape is left
// out rather than costing the whole entry.
void readJobFields(const QJsonObject& object, PrintLogEntry& entry)
{
    // A missing key yields an undefined value, so absent, null and wrongly typed fields all fail
    // the type test and stay none.
    if (const QJsonValue state = object.value(QStringLiteral("jobState")); state.isString())
        entry.jobState = state.toString();
    if (const QJsonValue reasons = object.value(QStringLiteral("jobStateReasons")); reasons.isArray()) {
        QStringList list;
        for (const QJsonValue& reason : reasons.toArray()) {
            if (reason.isString())
                list.append(reason.toString());
        }
        // Set even when no string was found: an empty list means the entry had an array, none
        // means it had not.
        entry.jobStateReasons = list;
    }
    if (const QJsonValue message = object.value(QStringLiteral("jobStateMessage")); message.isString())
        entry.jobStateMessage = message.toString();
    if (const QJsonValue finished = object.value(QStringLiteral("finishedAt")); finished.isString())
        entry.finishedAt = parseIsoUtc(finished.toString());
    entry.timings = PrintTimings::fromJson(object.value(QStringLiteral("timings")));
    if (const QJsonValue original = object.value(QStringLiteral("reprintOf")); original.isString())
        entry.reprintOf = parseUuid(original.toString());
}

// Longer than any job is followed: a larger figure is no timing of ours.
constexpr qint64 maxTimingMs = qint64(366) * 24 * 3600 * 1000;

// Both toJson and fromJson walk this table, so the names written and read can't drift apart. A new
// stage needs a field, a row here and a term in PrintTimings::empty(). The limit above comes to
// 31622400000 ms, which is beyond 32 bits, hence its qint64 factor.
const std::pair<const char16_t*, std::optional<qint64> PrintTimings::*> timingKeys[] {
    { u"decoded", &PrintTimings::decoded },
    { u"drawn", &PrintTimings::drawn },
    { u"submitted", &PrintTimings::submitted },
    { u"accepted", &PrintTimings::accepted },
    { u"completed", &PrintTimings::completed },
};
} // namespace

QJsonObject PrintTimings::toJson() const
{
    QJsonObject object;
    for (const auto& [key, field] : timingKeys) {
        if (this->*field)
            object.insert(QString::fromUtf16(key), *(this->*field));
    }
    return object;
}

std::optional<PrintTimings> PrintTimings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    PrintTimings timings;
    for (const auto& [key, field] : timingKeys) {
        const std::optional<qint64> ms = jsonInteger(object.value(QString::fromUtf16(key)));
        // Each key is judged alone: a decoded of 12 beside a drawn of -1 keeps decoded. Zero is a
        // valid time and is kept.
        if (ms && *ms >= 0 && *ms <= maxTimingMs)
            timings.*field = *ms;
    }
    if (timings.empty())
        return std::nullopt;
    return timings;
}

QJsonObject PrintLogEntry::toJson() const
{
    // Upper case without braces is a form that parseUuid accepts when the entry is read back.
    QJsonObject object{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
                       {QStringLiteral("timestamp"), formatIsoUtc(timestamp)},
                       {QStringLiteral("jobId"), jobId},
                       {QStringLiteral("labelType"), labelType},
                       {QStringLiteral("success"), success}};
    insertOptional(object, QStringLiteral("printerName"), printerName);
    insertOptional(object, QStringLiteral("orderNumber"), orderNumber);
    insertOptional(object, QStringLiteral("carrier"), carrier);
    insertOptional(object, QStringLiteral("error"), error);
    insertOptional(object, QStringLiteral("windowError"), windowError);
    insertOptional(object, QStringLiteral("jobState"), jobState);
    if (jobStateReasons)
        object.insert(QStringLiteral("jobStateReasons"), QJsonArray::fromStringList(*jobStateReasons));
    insertOptional(object, QStringLiteral("jobStateMessage"), jobStateMessage);
    if (finishedAt)
        object.insert(QStringLiteral("finishedAt"), formatIsoUtc(*finishedAt));
    // An empty set is left out, in line with PrintTimings::fromJson, which gives none for it.
    if (timings && !timings->empty())
        object.insert(QStringLiteral("timings"), timings->toJson());
    if (reprintOf)
        object.insert(QStringLiteral("reprintOf"), reprintOf->toString(QUuid::WithoutBraces).toUpper());
    return object;
}

std::optional<PrintLogEntry> PrintLogEntry::fromJson(const QJsonObject& object)
{
    JsonReader r(object);
    PrintLogEntry entry;
    // The id and timestamp are held as text until r.ok() has judged all the reads together; they
    // need a parse of their own afterwards.
    const QString idText = r.requiredString(u"id");
    const QString timestampText = r.requiredString(u"timestamp");
    entry.jobId = r.requiredString(u"jobId");
    entry.labelType = r.requiredString(u"labelType");
    entry.printerName = r.optionalString(u"printerName");
    entry.orderNumber = r.optionalString(u"orderNumber");
    entry.carrier = r.optionalString(u"carrier");
    entry.success = r.requiredBool(u"success");
    entry.error = r.optionalString(u"error");
    if (!r.ok())
        return std::nullopt;
    // Only the window reads it, and it has the error to fall back on.
    if (const QJsonValue shown = object.value(QStringLiteral("windowError")); shown.isString())
        entry.windowError = shown.toString();

    const auto id = parseUuid(idText);
    const auto timestamp = parseIsoUtc(timestampText);
    // Text of the right type can still be no UUID or date, and an entry without either is dropped
    // whole.
    if (!id || !timestamp)
        return std::nullopt;
    entry.id = *id;
    entry.timestamp = *timestamp;
    readJobFields(object, entry);
    return entry;
}

PrintLogEntry PrintLogEntry::make(const QString& jobId, const QString& labelType)
{
    PrintLogEntry entry;
    entry.id = QUuid::createUuid();
    // Whole seconds, as the file keeps it.
    entry.timestamp = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), utcZone());
    entry.jobId = jobId;
    entry.labelType = labelType;
    return entry;
}
