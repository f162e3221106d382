#pragma once

#include "agent_config.h"
#include "label_group.h"
#include "notice.h"
#include "print_log_entry.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class AppServices;
class MappingRow;
class NoticeRow;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

// The printers pane of a paired computer: the account's label types in
// their groups, a printer picker per label type, the notice that keeps
// labels from printing, and the outcome of each new job on its row for a
// few seconds. It reads the services and keeps no copy of their state.
// Rows are updated in place; the form is rebuilt only when the label types
// or their groups change.
class MappingsForm : public QWidget {
    Q_OBJECT
public:
    // How long a new job's outcome stays on its row once it is known.
    static constexpr int freshJobMilliseconds = 6000;

    explicit MappingsForm(AppServices& services, QWidget* parent = nullptr);

    // "N of M label types have a printer"; empty without label types.
    static QString subtitle(const AgentConfig& config);
    QString subtitle() const;

    bool isRefreshing() const { return m_isRefreshing; }
    std::optional<QString> refreshError() const { return m_refreshError; }
    std::optional<Notice> notice() const;
    // Fresh printers at once, and a label-type reload unless one runs.
    void refresh();

    // What is on screen, for tests.
    bool isShowingPlaceholder() const;
    QPushButton& loadButton() const { return *m_loadButton; }
    QStringList sectionTitles() const;
    QString footerText() const;
    MappingRow* row(const QString& key) const;
    NoticeRow* noticeRow() const;

Q_SIGNALS:
    void subtitleChanged();
    void refreshingChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setRefreshing(bool refreshing);
    void newestEntryMayHaveChanged();
    // Drops the fresh job's hint after freshJobMilliseconds.
    void clearFreshJobLater();
    void act(Notice::Kind kind);
    void scheduleUpdate();
    void updateForm();
    void updateRows();
    void updateNotice();
    void rebuild(const QList<LabelGroup>& groups);
    QWidget* buildForm(const QList<LabelGroup>& groups);

    AppServices& m_services;
    bool m_isRefreshing = false;
    std::optional<QString> m_refreshError;
    std::optional<PrintLogEntry> m_freshJob;
    QDateTime m_appearedAt;
    QUuid m_newestEntryId;
    bool m_updatePending = false;
    QList<LabelGroup> m_builtGroups;
    QHash<QString, QPointer<MappingRow>> m_rows;
    std::optional<Notice> m_shownNotice;
    QWidget* m_noticeBox = nullptr;
    QFrame* m_noticeSection = nullptr;
    QPointer<NoticeRow> m_noticeRow;

    QStackedWidget* m_pages = nullptr;
    QPushButton* m_loadButton = nullptr;
    QScrollArea* m_scroll = nullptr;
    QString m_subtitle;
};
