/*
 * Checks how a tray glyph gets its colour, how a foreground is read from a tray's list of numbers,
 * and how a desktop name and a palette are classified. The tests share no state and can run in any
 * order. Tables of cases drive the checks, and SCOPED_TRACE adds the current case to a failure,
 * since the loop's line alone would not tell which row broke.
 */
#include "tray_panel.h"

#include <QPalette>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

// The glyph takes the XEmbed tray's own foreground where it names one, and
// otherwise reads against what the desktop suggests about its panel.
TEST(TrayPanel, ChoosesTheGlyphColourForThePanel)
{
    const QColor amber(250, 220, 150);
    struct Case {
        const char* name;
        TrayPanel panel;
        QColor glyph;
    };
    // A panel lists the tray's own colour if any, then whether a status notifier host draws the
    // icon, whether the desktop is GNOME, and whether the scheme is dark. The rows fix the
    // precedence: amber wins unless the notifier flag is set, then GNOME forces the light glyph,
    // and only then does the scheme decide.
    const Case cases[] {
        { "tray colours on a light scheme", { amber, false, false, false }, amber },
        { "tray colours on a dark scheme", { amber, false, false, true }, amber },
        { "tray colours outrank GNOME", { amber, false, true, false }, amber },
        { "no tray colours, dark scheme", { std::nullopt, false, false, true }, TrayPanel::lightGlyph },
        { "no tray colours, light scheme", { std::nullopt, false, false, false }, TrayPanel::darkGlyph },
        { "GNOME's bar, light scheme", { std::nullopt, false, true, false }, TrayPanel::lightGlyph },
        { "GNOME's bar, dark scheme", { std::nullopt, false, true, true }, TrayPanel::lightGlyph },
        // A StatusNotifierItem host draws the icon: an XEmbed tray that may
        // still run beside it (a proxy, say) does not speak for that panel.
        { "status notifier, light scheme", { amber, true, false, false }, TrayPanel::darkGlyph },
        { "status notifier, dark scheme", { amber, true, false, true }, TrayPanel::lightGlyph },
        { "status notifier on GNOME", { std::nullopt, true, true, false }, TrayPanel::lightGlyph },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.panel.glyphColour(), c.glyph);
    }
    // The two variants read against each other's panels.
    EXPECT_GT(TrayPanel::lightGlyph.lightness(), 240);
    EXPECT_LT(TrayPanel::darkGlyph.lightness(), 48);
}

TEST(TrayPanel, ReadsTheForegroundOfTheTrayColours)
{
    struct Case {
        const char* name;
        QList<quint32> cardinals;
        std::optional<QColor> foreground;
    };
    // Nine zeros bring three channels up to twelve values. The parentheses matter: braces would
    // make a list of the two values 9 and 0.
    const QList<quint32> rest(9, 0);
    const Case cases[] {
        { "twelve values", QList<quint32> { 0xffff, 0x8080, 0 } + rest, QColor(255, 128, 0) },
        { "black", QList<quint32> { 0, 0, 0 } + rest, QColor(0, 0, 0) },
        // Sixteen bits per channel, kept as such.
        { "sixteen-bit channels", QList<quint32> { 0x1234, 0xabcd, 0xfffe } + rest,
            QColor(QRgba64::fromRgba64(0x1234, 0xabcd, 0xfffe, 0xffff)) },
        { "only the foreground", { 0xffff, 0xffff, 0xffff }, QColor(255, 255, 255) },
        { "none", {}, std::nullopt },
        { "short", { 0xffff, 0xffff }, std::nullopt },
        { "out of range", QList<quint32> { 0x10000, 0, 0 } + rest, std::nullopt },
        { "out of range, last channel", QList<quint32> { 0, 0, 0xffffffff } + rest, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QColor> foreground = TrayPanel::foregroundFromTrayColours(c.cardinals);
        // Has to be an ASSERT: going on after a mismatch could dereference an empty expected
        // colour below.
        ASSERT_EQ(foreground.has_value(), c.foreground.has_value());
        if (foreground) {
            // Compared at sixteen bits per channel, so a red of 0x1234 cut down to eight bits and
            // widened to 0x1212 would fail.
            EXPECT_EQ(foreground->rgba64(), c.foreground->rgba64());
        }
    }
}

TEST(TrayPanel, TellsGnomeAndDarkSchemes)
{
    struct Case {
        QString currentDesktop;
        bool gnome;
    };
    // A name counts only as a whole entry between colons, in any letter case: "ubuntu:GNOME"
    // matches by its second entry, while "GNOME-Flashback" would wrongly pass a substring search.
    const Case cases[] {
        { u"GNOME"_s, true },
        { u"ubuntu:GNOME"_s, true },
        { u"GNOME-Classic:GNOME"_s, true },
        { u"gnome"_s, true },
        { u"KDE"_s, false },
        { u"XFCE"_s, false },
        { u"GNOME-Flashback"_s, false },
        { u""_s, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.currentDesktop.toStdString());
        EXPECT_EQ(TrayPanel::isGnome(c.currentDesktop), c.gnome);
    }

    // Both window and text colours are set, so neither verdict leans on the default palette.
    QPalette light;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    light.setColor(QPalette::WindowText, QColor(0, 0, 0));
    EXPECT_FALSE(TrayPanel::isDark(light));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(232, 232, 232));
    EXPECT_TRUE(TrayPanel::isDark(dark));
}

} // namespace
