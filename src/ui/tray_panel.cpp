/*
 * Picks the tray glyph's colour from a few facts about the panel, and turns raw desktop data into
 * those facts. The caller fills in the fields, partly through the static helpers, and then asks
 * glyphColour.
 */
#include "tray_panel.h"

#include <QPalette>
#include <QRgba64>

QColor TrayPanel::glyphColour() const
{
    // Qt draws into the XEmbed tray only when no StatusNotifierItem host
    // exists; the tray manager's colours speak for that tray alone.
    if (trayForeground && !statusNotifier)
        return *trayForeground;
    if (gnome || darkPalette)
        return lightGlyph;
    return darkGlyph;
}

std::optional<QColor> TrayPanel::foregroundFromTrayColours(const QList<quint32>& cardinals)
{
    constexpr quint32 channelMax = 0xffff;
    if (cardinals.size() < 3)
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        // Checked before the narrowing to 16 bits, which would turn 65536 into 0. Values after the
        // third are ignored.
        if (cardinals[i] > channelMax)
            return std::nullopt;
    }
    return QColor(QRgba64::fromRgba64(quint16(cardinals[0]), quint16(cardinals[1]), quint16(cardinals[2]),
        quint16(channelMax)));
}

bool TrayPanel::isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool TrayPanel::isGnome(const QString& currentDesktop)
{
    // Whole names are compared: "ubuntu:GNOME" matches, "GNOME-Flashback" alone does not.
    const QList<QStringView> names = QStringView(currentDesktop).split(QLatin1Char(':'));
    for (const QStringView name : names) {
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
