#pragma once

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QStringList>

// A stand-in for the desktop's StatusNotifierWatcher (what KDE Plasma and
// GNOME's AppIndicator extension run), with one host registered, so an
// application on the same session bus shows its tray icon as a
// StatusNotifierItem. It records every item that registers.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
public:
    explicit StatusNotifierWatcher(QObject* parent = nullptr);

    QStringList items;

Q_SIGNALS:
    void itemRegistered(const QString& service);
};

class StatusNotifierWatcherAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit StatusNotifierWatcherAdaptor(StatusNotifierWatcher* watcher);

    QStringList registeredItems() const { return m_watcher->items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    StatusNotifierWatcher* m_watcher;
};
