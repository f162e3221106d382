// A helper for scripts/tray-check, on the X server of DISPLAY:
//   tray_colour_probe set RRGGBB
//     publishes RRGGBB as the foreground in _NET_SYSTEM_TRAY_COLORS of the
//     running tray manager, as a desktop's panel does for its theme;
//   tray_colour_probe ink WINDOW RRGGBB
//     grabs the window (an icon in the tray) and succeeds when its glyph,
//     the most common colour that differs from the panel around it, is
//     RRGGBB give or take rounding.
// Both print what they did or saw.
#include <QColor>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace {
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(qstrlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

QColor parseColour(const QString& hex)
{
    return QColor(QLatin1Char('#') + hex);
}

int setColours(const QColor& foreground)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) {
        std::fprintf(stderr, "tray_colour_probe: not on X11\n");
        return 2;
    }
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t selection = atom(connection, "_NET_SYSTEM_TRAY_S0");
    xcb_window_t owner = XCB_WINDOW_NONE;
    // The tray manager may still be starting.
    for (int tries = 0; tries < 100 && owner == XCB_WINDOW_NONE; ++tries) {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, selection), nullptr);
        owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        if (owner == XCB_WINDOW_NONE)
            QThread::msleep(100);
    }
    if (owner == XCB_WINDOW_NONE) {
        std::fprintf(stderr, "tray_colour_probe: no tray manager owns _NET_SYSTEM_TRAY_S0\n");
        return 1;
    }
    // Foreground, error, warning and success, 16 bits a channel.
    const QColor error(Qt::red), warning(Qt::yellow), success(Qt::green);
    quint32 values[12];
    int i = 0;
    for (const QColor& colour : { foreground, error, warning, success }) {
        const QRgba64 wide = colour.rgba64();
        values[i++] = wide.red();
        values[i++] = wide.green();
        values[i++] = wide.blue();
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, owner, atom(connection, "_NET_SYSTEM_TRAY_COLORS"),
        XCB_ATOM_CARDINAL, 32, 12, values);
    xcb_flush(connection);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    std::printf("tray_colour_probe: tray manager 0x%x publishes foreground %s\n", owner,
        qPrintable(foreground.name()));
    return 0;
}

int checkInk(WId window, const QColor& expected)
{
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
    if (image.isNull()) {
        std::fprintf(stderr, "tray_colour_probe: could not grab window 0x%llx\n", qulonglong(window));
        return 2;
    }
    const QRgb panel = image.pixel(0, 0);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y) | 0xff000000u;
            if (pixel != (panel | 0xff000000u))
                ++counts[pixel];
        }
    }
    QRgb ink = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ink = it.key();
        }
    }
    const QColor seen = QColor::fromRgb(ink);
    std::printf("tray_colour_probe: %dx%d icon on panel %s, glyph %s in %d pixels\n", image.width(),
        image.height(), qPrintable(QColor::fromRgb(panel).name()), qPrintable(seen.name()), most);
    const int distance = std::max({ std::abs(seen.red() - expected.red()), std::abs(seen.green() - expected.green()),
        std::abs(seen.blue() - expected.blue()) });
    // A glyph is more than a few stray pixels.
    constexpr int minimumPixels = 20;
    return distance <= 2 && most >= minimumPixels ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("set") && parseColour(args[2]).isValid())
        return setColours(parseColour(args[2]));
    bool ok = false;
    if (args.size() == 4 && args[1] == QLatin1String("ink") && parseColour(args[3]).isValid()) {
        const WId window = args[2].toULongLong(&ok, 0);
        if (ok)
            return checkInk(window, parseColour(args[3]));
    }
    std::fprintf(stderr, "usage: tray_colour_probe set RRGGBB | ink WINDOW RRGGBB\n");
    return 2;
}
