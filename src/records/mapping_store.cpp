#include "mapping_store.h"

#include "atomic_file.h"
#include "iso_date.h"
#include "own_file.h"
#include "system_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <variant>

#include <cstdio>

namespace {
// config.json is a few hundred kilobytes at most (a thousand mappings and
// the label types); anything far larger is no file of ours.
constexpr qint64 maxConfigBytes = 16 * 1024 * 1024;

// The record in config.json, or why the file could not be used.
std::variant<AgentConfig, QString> readConfig(const QString& path)
{
    auto bytes = readOwnFile(path, maxConfigBytes);
    if (auto* problem = std::get_if<QString>(&bytes))
        return *problem;
    return AgentConfig::decode(std::get<QByteArray>(bytes));
}

// A backup name that no earlier backup holds, so none is ever overwritten:
// "config.unreadable-<seconds>.json", then "-2", "-3", ... before ".json".
QString freeBackupName(const QDir& directory, qint64 seconds)
{
    const QString stem = QStringLiteral("config.unreadable-") + QString::number(seconds);
    QString name = stem + QStringLiteral(".json");
    for (int n = 2; QFileInfo(directory.filePath(name)).exists() || QFileInfo(directory.filePath(name)).isSymLink(); ++n)
        name = stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".json");
    return name;
}
} // namespace

MappingStore::MappingStore(const QString& dataDirectory, QObject* parent)
    : MappingStore(dataDirectory, Clock::system(), parent)
{
}

MappingStore::MappingStore(const QString& dataDirectory, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_dataDirectory(dataDirectory)
    , m_configPath(QDir(dataDirectory).filePath(QStringLiteral("config.json")))
{
    load();
}

void MappingStore::load()
{
    const QFileInfo info(m_configPath);
    if (!info.exists() && !info.isSymLink())
        return; // defaults; the first save creates the file

    auto result = readConfig(m_configPath);
    if (auto* config = std::get_if<AgentConfig>(&result)) {
        m_config = std::move(*config);
        return;
    }

    const QDir directory(m_dataDirectory);
    const QString backup = freeBackupName(directory, m_clock.wallNow().toSecsSinceEpoch());
    // A failed move is only noted by the log line below; the next save
    // then replaces the unreadable file.
    // A link is moved as the link: its target keeps its place and its mode.
    const bool link = QFileInfo(m_configPath).isSymLink();
    if (::rename(QFile::encodeName(m_configPath).constData(), QFile::encodeName(directory.filePath(backup)).constData()) == 0
        && !link)
        QFile::setPermissions(directory.filePath(backup), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    systemLog(QStringLiteral("MappingStore: config.json unreadable (") + std::get<QString>(result)
              + QStringLiteral("); moved to ") + backup);
    m_config = AgentConfig();
}

void MappingStore::save()
{
    const QByteArray bytes = m_config.encode();
    if (const auto error = writeFileAtomically(m_configPath, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        systemLog(QStringLiteral("MappingStore.save failed: ") + *error);
}

void MappingStore::setMapping(const QString& key, const std::optional<PrinterMapping>& mapping)
{
    if (mapping)
        m_config.mappings.insert_or_assign(key, *mapping);
    else
        m_config.mappings.erase(key);
    Q_EMIT configChanged();
    save();
}

void MappingStore::setMappings(const std::map<QString, PrinterMapping>& mappings)
{
    m_config.mappings = mappings;
    Q_EMIT configChanged();
    save();
}

void MappingStore::setLabelTypeCache(const QList<LabelTypeRow>& rows)
{
    m_config.labelTypeCache = rows;
    Q_EMIT configChanged();
    // The file keeps whole seconds; memory matches what a reload would give.
    m_config.lastLabelTypeFetchAt = QDateTime::fromSecsSinceEpoch(m_clock.wallNow().toSecsSinceEpoch(), utcZone());
    Q_EMIT configChanged();
    save();
}

void MappingStore::update(const std::function<void(AgentConfig&)>& change)
{
    change(m_config);
    Q_EMIT configChanged();
    save();
}
