#include "mapping_store.h"

#include "atomic_file.h"
#include "system_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <variant>

namespace {
// The record in config.json, or why the file could not be used.
std::variant<AgentConfig, QString> readConfig(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return file.errorString();

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return QStringLiteral("not valid JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
    if (!document.isObject())
        return QStringLiteral("not a JSON object");
    QString problem;
    if (auto config = AgentConfig::fromJson(document.object(), &problem))
        return *std::move(config);
    return problem;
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
    if (QFile::rename(m_configPath, directory.filePath(backup)))
        QFile::setPermissions(directory.filePath(backup), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    systemLog(QStringLiteral("MappingStore: config.json unreadable (") + std::get<QString>(result)
              + QStringLiteral("); moved to ") + backup);
    m_config = AgentConfig();
}

void MappingStore::save()
{
    const QByteArray bytes = QJsonDocument(m_config.toJson()).toJson(QJsonDocument::Indented);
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
    m_config.lastLabelTypeFetchAt = QDateTime::fromSecsSinceEpoch(m_clock.wallNow().toSecsSinceEpoch(), Qt::UTC);
    Q_EMIT configChanged();
    save();
}

void MappingStore::update(const std::function<void(AgentConfig&)>& change)
{
    change(m_config);
    Q_EMIT configChanged();
    save();
}
