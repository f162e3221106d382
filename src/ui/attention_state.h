#pragma once

#include "print_log_entry.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <optional>

class AppServices;
struct AgentConfig;

// What needs the user now, shared by the tray, the sidebar, the rows and
// the desktop notifications: the local server down, the pairing revoked, a
// mapped printer in trouble, labels that didn't print and have not been
// seen. It also keeps the printer list following the scheduler while
// anyone may be looking or anything is wrong, and only then. Main thread.
class AttentionState : public QObject {
    Q_OBJECT
public:
    // How often the printer list is asked for while it is followed.
    static constexpr int pollIntervalMs = 3000;

    // The one state of these services, made on first use.
    static AttentionState& of(AppServices& services);

    explicit AttentionState(AppServices& services, QObject* parent = nullptr);

    // What is wrong, the most pressing first ("Label_4x6: out of labels");
    // empty when nothing is.
    QString reason() const;
    bool needsAttention() const { return !reason().isEmpty(); }

    // The first mapped printer that cannot print, as "name: trouble" with
    // the trouble in lower case; empty when every one can.
    QString printerTrouble() const;
    static QString printerTrouble(const AgentConfig& config, const QList<struct PrinterInfo>& printers);

    // Labels that didn't print since the window last showed them.
    int unseenFailures() const { return int(m_unseen.size()); }
    // "UPS Ground 4×6 didn't print: out of labels", or "3 labels didn't
    // print"; empty without unseen failures.
    QString unseenFailureText() const;
    // The same in fewer words, under a heading that says it: "UPS Ground
    // 4×6: out of labels", or "3 labels, see Activity".
    QString unseenFailureDetail() const;
    void markFailuresSeen();

    // The row's last label, when it ended without printing and no later
    // label of the row printed since, unless the user dismissed it.
    std::optional<PrintLogEntry> lastFailure(const QString& labelType) const;
    void dismissFailure(const QString& labelType);

    // The label type's name as the account calls it, else its key.
    QString labelTypeName(const QString& key) const;
    // Why a label didn't print, in the window's words.
    static QString failureReason(const PrintLogEntry& entry);
    static bool didNotPrint(const PrintLogEntry& entry);

    // The window is on screen: the printer list follows the scheduler.
    void setWindowShown(bool shown);
    bool isPolling() const { return m_poll.isActive(); }

Q_SIGNALS:
    void changed();
    // A label's log entry has just become one that didn't print; once per
    // entry.
    void labelDidNotPrint(const PrintLogEntry& entry);
    // A mapped printer has just run into `trouble` ("Out of labels").
    void printerTroubleBegan(const QString& printer, const QString& trouble);
    void pairingRevoked();
    void serverFailed(const QString& message);

private:
    void logChanged();
    void entryUpdated(int row);
    void noteFailure(const PrintLogEntry& entry);
    void printersMayHaveChanged();
    void updatePolling();

    AppServices& m_services;
    QSet<QUuid> m_announced;
    QSet<QUuid> m_unseen;
    QSet<QUuid> m_dismissed;
    QHash<QString, QString> m_troubles; // mapped printer -> trouble
    bool m_serverFailed = false;
    bool m_pairingRejected = false;
    bool m_windowShown = false;
    QUuid m_newest;
    QTimer m_poll;
};
