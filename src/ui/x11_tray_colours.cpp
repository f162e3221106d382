#include "x11_tray_colours.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// The screen part of DISPLAY (":0.1" is screen 1), as Xlib and Qt read it.
int screenNumber(const QByteArray& display)
{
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
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection,
        xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}
} // namespace

QList<quint32> X11TrayColours::read()
{
    // The spec's twelve values: foreground, error, warning and success.
    constexpr quint32 wanted = 12;
    const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    const xcb_atom_t selection = atom(connection,
        QByteArrayLiteral("_NET_SYSTEM_TRAY_S") + QByteArray::number(screenNumber(qgetenv("DISPLAY"))));
    const xcb_atom_t colours = atom(connection, QByteArrayLiteral("_NET_SYSTEM_TRAY_COLORS"));
    if (selection == XCB_ATOM_NONE || colours == XCB_ATOM_NONE)
        return {};
    const ReplyPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return {};
    // An owner that has just gone away answers with an error, taken here so
    // that it does not reach Qt's event queue as a warning.
    xcb_generic_error_t* error = nullptr;
    const ReplyPtr<xcb_get_property_reply_t> property(xcb_get_property_reply(connection,
        xcb_get_property(connection, 0, owner->owner, colours, XCB_ATOM_CARDINAL, 0, wanted), &error));
    std::free(error);
    if (!property || property->format != 32 || property->type != XCB_ATOM_CARDINAL)
        return {};
    const int count = xcb_get_property_value_length(property.get()) / 4;
    const auto* values = static_cast<const quint32*>(xcb_get_property_value(property.get()));
    return QList<quint32>(values, values + count);
}
