/*
 * Takes tray item registrations over D-Bus: the adaptor adds the service to the watcher's list
 * before it emits the D-Bus signal and the watcher's own.
 */
#include "status_notifier_watcher.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>

StatusNotifierWatcher::StatusNotifierWatcher(QObject* parent)
    : QObject(parent)
{
    // The watcher owns the adaptor as its child, and registering the watcher on the bus exports
    // it.
    new StatusNotifierWatcherAdaptor(this);
}

StatusNotifierWatcherAdaptor::StatusNotifierWatcherAdaptor(StatusNotifierWatcher* watcher)
    : QDBusAbstractAdaptor(watcher)
    , m_watcher(watcher)
{
    setAutoRelaySignals(true);
}

void StatusNotifierWatcherAdaptor::RegisterStatusNotifierItem(const QString& service)
{
    m_watcher->items << service;
    Q_EMIT StatusNotifierItemRegistered(service);
    Q_EMIT m_watcher->itemRegistered(service);
}

void StatusNotifierWatcherAdaptor::RegisterStatusNotifierHost(const QString&)
{
    Q_EMIT StatusNotifierHostRegistered();
}
