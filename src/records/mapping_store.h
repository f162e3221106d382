#pragma once

#include "agent_config.h"
#include "clock.h"

#include <QObject>

#include <functional>

// Owns the configuration record: loads config.json once, moves an
// unreadable file aside, and saves the whole record atomically (mode 0600)
// after every change. Main thread only.
class MappingStore : public QObject {
    Q_OBJECT
public:
    explicit MappingStore(const QString& dataDirectory, QObject* parent = nullptr);
    // `clock` (which must outlive the store) gives the fetch time and the
    // backup name of an unreadable file.
    MappingStore(const QString& dataDirectory, const Clock& clock, QObject* parent = nullptr);

    const AgentConfig& config() const { return m_config; }
    QString configPath() const { return m_configPath; }

    // Stores (or with none removes) the mapping of a label type, then saves.
    void setMapping(const QString& key, const std::optional<PrinterMapping>& mapping);
    // Replaces the whole table: one change notification, one save.
    void setMappings(const std::map<QString, PrinterMapping>& mappings);
    // Replaces the label types, stamps the fetch time, saves once.
    void setLabelTypeCache(const QList<LabelTypeRow>& rows);
    // Applies a change to one or more fields, then saves.
    void update(const std::function<void(AgentConfig&)>& change);

Q_SIGNALS:
    void configChanged();

private:
    void load();
    void save();

    const Clock& m_clock;
    QString m_dataDirectory;
    QString m_configPath;
    AgentConfig m_config;
};
