#pragma once

#include "pane.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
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
// Calls never wait: the loop hears back.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // Failures of one kind arriving within this are sent as one.
    static constexpr int mergeMs = 1500;
    // Later failures of the same kind within this update the one shown.
    static constexpr int keepMergingMs = 60000;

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
    void noService(const QString& why);

    AppServices& m_services;
    AttentionState& m_attention;
    QDBusConnection m_bus;
    QHash<QString, std::shared_ptr<Group>> m_groups;
    QHash<uint, Pane> m_panes; // shown notification -> the pane it opens
    bool m_toldNoService = false;
};
