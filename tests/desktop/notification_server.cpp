/*
 * Plays the notification service on a D-Bus connection: the adaptor takes the bus calls and
 * records them in the server object, where a test can read them. serveOn must come before click,
 * which sends on the connection kept there.
 */
#include "notification_server.h"

#include <QDBusMessage>

using namespace Qt::StringLiterals;

NotificationServer::NotificationServer(QObject* parent)
    : QObject(parent)
{
    // Owned by the server as its child. It must exist before serveOn, because registering the
    // object exports its adaptors.
    new NotificationServerAdaptor(this);
}

bool NotificationServer::serveOn(QDBusConnection bus)
{
    m_bus = bus;
    // The object goes first, so a client that sees the name finds something behind it.
    return bus.registerObject(u"/org/freedesktop/Notifications"_s, this)
        && bus.registerService(u"org.freedesktop.Notifications"_s);
}

void NotificationServer::click(uint id)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        u"/org/freedesktop/Notifications"_s, u"org.freedesktop.Notifications"_s, u"ActionInvoked"_s);
    signal << id << u"default"_s;
    m_bus.send(signal);
}

NotificationServerAdaptor::NotificationServerAdaptor(NotificationServer* server)
    : QDBusAbstractAdaptor(server)
    , m_server(server)
{
}

uint NotificationServerAdaptor::Notify(const QString& appName, uint replacesId, const QString&,
    const QString& summary, const QString& body, const QStringList& actions, const QVariantMap& hints, int,
    const QDBusMessage& message)
{
    // A reply held back and never sent: the caller waits for it.
    if (!m_server->answering)
        message.setDelayedReply(true);
    // A replacement keeps its id and leaves the counter alone: new, replace 1, new give the ids 1,
    // 1 and 2. A replacement still adds its own entry to `received`.
    const uint id = replacesId != 0 ? replacesId : m_server->m_nextId++;
    m_server->received.append({ id, appName, replacesId, summary, body, actions, hints });
    Q_EMIT m_server->notified();
    return id;
}

QStringList NotificationServerAdaptor::GetCapabilities()
{
    return { u"actions"_s, u"body"_s };
}

QString NotificationServerAdaptor::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = u"Lumetra tests"_s;
    version = u"1"_s;
    specVersion = u"1.2"_s;
    return u"stand-in"_s;
}

void NotificationServerAdaptor::CloseNotification(uint id)
{
    Q_EMIT NotificationClosed(id, 3);
}
