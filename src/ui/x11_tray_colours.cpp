/*
 * Reads the palette a tray manager publishes as a property of its window and signals when that may
 * have changed. The constructor borrows Qt's own X connection, interns the atoms and installs the
 * object as a native event filter. read() finds the owner of the tray selection, has watch()
 * subscribe to that window's property changes, then fetches the values. nativeEventFilter() only
 * emits changed(); fetching the new palette takes another read(), which also moves the watch to a
 * new owner. Without an X11 connection the object stays inert and read() returns an empty list.
 */
#include "x11_tray_colours.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {
// xcb allocates replies with malloc and leaves them to the caller, so they must go back through
// free, not delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// The screen part of DISPLAY (":0.1" is screen 1), as Xlib and Qt read it.
int screenNumber(const QByteArray& display)
{
    // Looking for the dot only after the last colon keeps dots in a host name out: "a.b:0.1" gives
    // screen 1, while ":0" has no dot and gives 0.
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon + 1);
    if (colon < 0 || dot < 0)
        return 0;
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok && screen >= 0 ? screen : 0;
}

xcb_atom_t atom(xcb_connection_t* connection, const QByteArray& name)
{
    // The 0 makes the server create a missing atom, so the value is already right when a tray
    // manager starts later.
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection,
        xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}
} // namespace

X11TrayColours::X11TrayColours(QObject* parent)
    : QObject(parent)
{
    const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    m_connection = x11 ? x11->connection() : nullptr;
    if (!m_connection)
        return;
    m_selection = atom(m_connection,
        QByteArrayLiteral("_NET_SYSTEM_TRAY_S") + QByteArray::number(screenNumber(qgetenv("DISPLAY"))));
    m_colours = atom(m_connection, QByteArrayLiteral("_NET_SYSTEM_TRAY_COLORS"));
    m_manager = atom(m_connection, QByteArrayLiteral("MANAGER"));
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11TrayColours::~X11TrayColours()
{
    if (m_connection && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

QList<quint32> X11TrayColours::read()
{
    // Twelve values: foreground, error, warning and success colours.
    constexpr quint32 wanted = 12;
    if (!m_connection || m_selection == XCB_ATOM_NONE || m_colours == XCB_ATOM_NONE)
        return {};
    const ReplyPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return {};
    // Subscribing before the fetch means a change made in between still raises an event instead of
    // being missed.
    watch(owner->owner);
    // An owner that has just gone away answers with an error, taken here so
    // that it does not reach Qt's event queue as a warning.
    xcb_generic_error_t* error = nullptr;
    const ReplyPtr<xcb_get_property_reply_t> property(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, owner->owner, m_colours, XCB_ATOM_CARDINAL, 0, wanted), &error));
    std::free(error);
    if (!property || property->format != 32 || property->type != XCB_ATOM_CARDINAL)
        return {};
    // The length is in bytes: a full property has 48, so 48 / 4 = 12 values. A shorter property
    // gives a shorter list, so callers must check the size.
    const int count = xcb_get_property_value_length(property.get()) / 4;
    const auto* values = static_cast<const quint32*>(xcb_get_property_value(property.get()));
    return QList<quint32>(values, values + count);
}

void X11TrayColours::watch(quint32 owner)
{
    if (owner == m_watched)
        return;
    m_watched = owner;
    // Added to the events Qt already asks of that window (it watches the
    // tray manager's end), not in their place.
    xcb_generic_error_t* error = nullptr;
    const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, owner), &error));
    std::free(error);
    if (!attributes)
        return;
    const quint32 mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, owner, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
}

bool X11TrayColours::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client. A client message sent that way arrives as
    // 161, and clearing the bit gives 33, XCB_CLIENT_MESSAGE.
    switch (event->response_type & ~0x80) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
        if (m_watched && notify->window == m_watched && notify->atom == m_colours)
            Q_EMIT changed();
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        // A new tray manager announces itself on the root window.
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        // The second data word names the selection taken, so managers of other selections or
        // screens are ignored.
        if (client->type == m_manager && client->format == 32 && client->data.data32[1] == m_selection)
            Q_EMIT changed();
        break;
    }
    default:
        break;
    }
    // Qt handles these events too.
    return false;
}
