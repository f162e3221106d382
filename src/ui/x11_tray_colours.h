#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>

struct xcb_connection_t;

// The colours an XEmbed tray manager publishes for its icons, on the X
// server the application draws on, and news of their change: the panel's
// theme changed them, or another tray manager took over.
class X11TrayColours : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11TrayColours(QObject* parent = nullptr);
    ~X11TrayColours() override;

    // The _NET_SYSTEM_TRAY_COLORS value of the tray manager that owns
    // _NET_SYSTEM_TRAY_S<screen>; empty when the application is not on X11,
    // no tray manager runs, or it publishes no colours. Watches that tray
    // manager from then on.
    QList<quint32> read();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // Sent from inside X event handling: connect with a queued connection.
    void changed();

private:
    void watch(quint32 owner);

    xcb_connection_t* m_connection = nullptr;
    quint32 m_selection = 0;
    quint32 m_colours = 0;
    quint32 m_manager = 0;
    quint32 m_watched = 0;
};
