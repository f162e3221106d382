#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A stand-in for the desktop's notification service
// (org.freedesktop.Notifications, what GNOME Shell, Plasma or dunst run):
// it records every notification it is sent and can answer as a click on
// one would. With `answering` off it takes every Notify call and never
// answers, as a service that hangs.
class NotificationServer : public QObject {
    Q_OBJECT
public:
    struct Notification {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit NotificationServer(QObject* parent = nullptr);

    // Takes the service's name on `bus`.
    bool serveOn(QDBusConnection bus);
    // What a click on the notification sends: ActionInvoked(id, "default").
    void click(uint id);

    QList<Notification> received;
    bool answering = true;

Q_SIGNALS:
    void notified();

private:
    friend class NotificationServerAdaptor;
    QDBusConnection m_bus { QString() };
    uint m_nextId = 1;
};

class NotificationServerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationServerAdaptor(NotificationServer* server);

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout,
        const QDBusMessage& message);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);
    void CloseNotification(uint id);

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    NotificationServer* m_server;
};
