#pragma once

#include "pane.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class AppServices;
class AttentionState;
struct PrintLogEntry;

// Tells the desktop, through the freedesktop notification service, what
// the user must not miss while the window is closed: labels that didn't
// print, a mapped printer in trouble, a revoked pairing, a local server
// that couldn't start. A burst of the same failure becomes one
// notification with a count; clicking one opens the window on the pane
// that shows it. Nothing is sent while the setting is off; without a
// notification service one log line says so and nothing else changes.
// Calls never wait: the loop hears back. A service that takes the name
// but doesn't answer within callTimeoutMs is given up on (one log line
// says so) and a later notification is tried again; at most
// maxCallsInFlight calls are outstanding at once, the rest go in turn.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // Failures of one kind arriving within this are sent as one.
    static constexpr int mergeMs = 1500;
    // Later failures of the same kind within this update the one shown.
    static constexpr int keepMergingMs = 60000;
    // A notification service that takes longer than this is taken for none
    // (TestLimits "notify" lowers it).
    static constexpr int callTimeoutMs = 5000;
    // A service that hangs is sent no more than these at once.
    static constexpr int maxCallsInFlight = 4;

    struct Note {
        QString summary;
        QString body;
        bool operator==(const Note&) const = default;
    };

    explicit DesktopNotifier(AppServices& services, QDBusConnection bus = QDBusConnection::sessionBus(),
        QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // `count` labels of `labelTypes` (names, at most a few) that didn't
    // print on `printer` (empty when none took them) for `reason`.
    static Note labelsNote(int count, const QStringList& labelTypes, const QString& printer, const QString& reason);
    static Note printerNote(const QString& printer, const QString& trouble);
    static Note pairingNote();
    static Note serverNote(const QString& message);

    bool enabled() const;

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    struct Group;
    void labelDidNotPrint(const PrintLogEntry& entry);
    void post(const QString& key, Pane pane, const std::function<Note(Group&)>& note);
    void send(const QString& key);
    void sendWaiting();
    void noService(const QString& why);
    void noAnswer();

    AppServices& m_services;
    AttentionState& m_attention;
    QDBusConnection m_bus;
    QHash<QString, std::shared_ptr<Group>> m_groups;
    QHash<uint, Pane> m_panes; // shown notification -> the pane it opens
    const int m_callTimeoutMs;
    int m_callsInFlight = 0;
    QStringList m_waiting; // groups due while maxCallsInFlight were out, oldest first
    bool m_toldNoService = false;
    bool m_toldNoAnswer = false;
};
