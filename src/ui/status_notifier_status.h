#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QIcon>
#include <QPointer>

#include <QDBusAbstractAdaptor>

// Gives the tray icon, where Qt shows it as a StatusNotifierItem, the
// status NeedsAttention with an attention icon for as long as the agent
// needs the user. Qt sets that status only for the few seconds of a tray
// message (which would also send a notification of its own), so this
// takes over the item's D-Bus object: its own answers for Status and the
// attention icon, and everything else (icon, tooltip, menu, activation)
// answered and relayed from Qt's item as before. Where Qt's item is not
// found, it does nothing.
class StatusNotifierStatus : public QDBusVirtualObject {
    Q_OBJECT
public:
    explicit StatusNotifierStatus(QObject* parent = nullptr);
    ~StatusNotifierStatus() override;

    // Takes over the item Qt registered for this process's tray icon;
    // false when there is none.
    bool attach();
    bool attached() const { return m_adaptor != nullptr; }

    void setAttention(bool needsAttention, const QIcon& attentionIcon);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private Q_SLOTS:
    void relayNewIcon();
    void relayNewToolTip();
    void relayNewTitle();
    void relayNewMenu();

private:
    void emitSignal(const QString& name, const QVariantList& arguments = {});
    QVariant property(const QString& name) const;
    QVariantMap allProperties() const;

    QDBusConnection m_connection;
    QPointer<QObject> m_item;
    QPointer<QDBusAbstractAdaptor> m_adaptor;
    bool m_registered = false;
    bool m_needsAttention = false;
    QIcon m_attentionIcon;
};
