#include "print_log_store.h"

#include "background_file_writer.h"
#include "json_decode.h"
#include "own_file.h"
#include "system_log.h"
#include "text.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {
// 200 entries of capped texts stay far below this; a larger file is no log
// of ours and is left alone.
constexpr qint64 maxLogBytes = 16 * 1024 * 1024;
} // namespace

std::optional<QList<PrintLogEntry>> PrintLogStore::decode(const QByteArray& bytes)
{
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

QByteArray PrintLogStore::encode(const QList<PrintLogEntry>& entries)
{
    QJsonArray array;
    for (const PrintLogEntry& e : entries)
        array.append(e.toJson());
    return compactJson(array);
}

PrintLogStore::PrintLogStore(const QString& filePath, QObject* parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    load();
}

// Out of line: the writer's type is complete here. Its destruction writes
// what is still pending.
PrintLogStore::~PrintLogStore()
{
    if (m_writer) {
        m_writer->flush();
        logSaveErrors();
    }
}

void PrintLogStore::waitForSaved()
{
    if (m_writer) {
        m_writer->flush();
        logSaveErrors();
    }
}

void PrintLogStore::logSaveErrors()
{
    for (const QString& error : m_writer->takeErrors())
        systemLog(QStringLiteral("PrintLogStore.save failed: ") + error);
}

void PrintLogStore::load()
{
    // A damaged file (or a link, or one far too large) is left alone until
    // the next append replaces it.
    const auto bytes = readOwnFile(m_filePath, maxLogBytes);
    if (const auto* read = std::get_if<QByteArray>(&bytes)) {
        if (auto entries = decode(*read))
            m_entries = *std::move(entries);
    }
}

void PrintLogStore::append(const PrintLogEntry& given)
{
    // The log keeps what it is given: an error text quoting a caller's
    // megabytes would stay on disk and in memory for 200 jobs.
    PrintLogEntry entry = given;
    entry.jobId = Text::capped(entry.jobId);
    entry.labelType = Text::capped(entry.labelType);
    entry.printerName = Text::capped(entry.printerName);
    entry.orderNumber = Text::capped(entry.orderNumber);
    entry.carrier = Text::capped(entry.carrier);
    entry.error = Text::capped(entry.error);

    // A file written elsewhere may hold more than the cap: trim it here.
    int dropped = 0;
    while (m_entries.size() >= capacity) {
        m_entries.removeLast();
        ++dropped;
    }
    m_entries.prepend(entry);
    Q_EMIT entriesChanged();
    Q_EMIT entryAdded(dropped);
    save();
}

bool PrintLogStore::update(const QUuid& id, const std::function<void(PrintLogEntry&)>& change)
{
    const auto found = std::find_if(
        m_entries.begin(), m_entries.end(), [&](const PrintLogEntry& entry) { return entry.id == id; });
    if (found == m_entries.end())
        return false;
    PrintLogEntry changed = *found;
    change(changed);
    if (changed == *found)
        return true;
    *found = std::move(changed);
    Q_EMIT entriesChanged();
    Q_EMIT entryUpdated(int(found - m_entries.begin()));
    save();
    return true;
}

const PrintLogEntry* PrintLogStore::newestWithJobId(const QString& jobId, bool reprints) const
{
    for (const PrintLogEntry& entry : m_entries) {
        if (entry.jobId == jobId && (reprints || !entry.reprintOf))
            return &entry;
    }
    return nullptr;
}

const PrintLogEntry* PrintLogStore::entryWithId(const QUuid& id) const
{
    for (const PrintLogEntry& entry : m_entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

void PrintLogStore::save()
{
    // Rendering and the disk write (with its fsync) happen on the writer's
    // thread so the event loop never stalls on them; the entries go there as
    // a shared copy. A failure is logged back here.
    if (!m_writer) {
        m_writer = std::make_unique<BackgroundFileWriter>(
            m_filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner,
            [this] { QMetaObject::invokeMethod(this, [this] { logSaveErrors(); }, Qt::QueuedConnection); });
    }
    m_writer->save([entries = m_entries] { return encode(entries); });
}
