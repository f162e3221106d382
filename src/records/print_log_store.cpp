#include "print_log_store.h"

#include "atomic_file.h"
#include "json_decode.h"
#include "system_log.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {
// The whole log, or none when the file is missing, unreadable or any entry
// is malformed.
std::optional<QList<PrintLogEntry>> readLog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    QList<PrintLogEntry> entries;
    entries.reserve(array.size());
    for (const QJsonValue& value : array) {
        if (!value.isObject())
            return std::nullopt;
        auto entry = PrintLogEntry::fromJson(value.toObject());
        if (!entry)
            return std::nullopt;
        entries.append(*std::move(entry));
    }
    return entries;
}
} // namespace

PrintLogStore::PrintLogStore(const QString& filePath, QObject* parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    load();
}

void PrintLogStore::load()
{
    // A damaged file is left alone until the next append replaces it.
    if (auto entries = readLog(m_filePath))
        m_entries = *std::move(entries);
}

void PrintLogStore::append(const PrintLogEntry& entry)
{
    // A file written elsewhere may hold more than the cap: trim it here.
    int dropped = 0;
    while (m_entries.size() >= capacity) {
        m_entries.removeLast();
        ++dropped;
    }
    m_entries.prepend(entry);
    Q_EMIT entriesChanged();
    Q_EMIT entryAdded(dropped);

    QJsonArray array;
    for (const PrintLogEntry& e : std::as_const(m_entries))
        array.append(e.toJson());
    if (const auto error = writeFileAtomically(m_filePath, compactJson(array), QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        systemLog(QStringLiteral("PrintLogStore.save failed: ") + *error);
}
