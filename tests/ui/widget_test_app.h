#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QKeyEvent>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

// Which look the widget tests run in, from LUMETRA_UI_VARIANT: "light"
// (default), "dark" (a dark colour scheme), "large" (a 12 pt font) or "2x"
// (QT_SCALE_FACTOR=2). ctest runs the widget tests once per look, and
// every screenshot is saved as <name>-<look>.png.
inline QString widgetTestVariant()
{
    const QString variant = qEnvironmentVariable("LUMETRA_UI_VARIANT");
    return variant.isEmpty() ? QStringLiteral("light") : variant;
}

// A dark colour scheme like the ones desktops ship.
inline QPalette darkTestPalette()
{
    QPalette p;
    const QColor window(45, 45, 48);
    const QColor base(30, 30, 32);
    const QColor text(232, 232, 232);
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, QColor(40, 40, 43));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, QColor(58, 58, 62));
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Highlight, QColor(38, 110, 200));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, QColor(110, 170, 255));
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, QColor(160, 160, 165));
        p.setColor(group, QPalette::Light, QColor(80, 80, 85));
        p.setColor(group, QPalette::Midlight, QColor(66, 66, 70));
        p.setColor(group, QPalette::Mid, QColor(100, 100, 105));
        p.setColor(group, QPalette::Dark, QColor(20, 20, 22));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 125));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 125));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 125));
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(50, 50, 54));
    return p;
}

// The one QApplication of a widget test process (offscreen platform, set
// by the test environment), created on first use and never destroyed: at
// exit, Qt's own caches are gone before a static QApplication would be.
inline QApplication& widgetTestApp()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    const QString variant = widgetTestVariant();
    if (variant == QStringLiteral("2x"))
        qputenv("QT_SCALE_FACTOR", "2");
    static int argc = 1;
    static char name[] = "lumetra-ui-test";
    static char* argv[] = { name, nullptr };
    static auto* app = new QApplication(argc, argv);
    if (variant == QStringLiteral("dark"))
        QApplication::setPalette(darkTestPalette());
    if (variant == QStringLiteral("large")) {
        QFont font = QApplication::font();
        font.setPointSizeF(12);
        QApplication::setFont(font);
    }
    return *app;
}

// Lets every pending layout pass and resize run until the widget's picture
// stops changing (a wrapped label needs a second pass once it has a width).
inline QImage settledGrab(QWidget& widget)
{
    QImage last;
    for (int pass = 0; pass < 20; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QImage now = widget.grab().toImage();
        if (now == last)
            return now;
        last = std::move(now);
    }
    return last;
}

// The box of a picture's ink: the pixels that are not transparent, nor of
// `background` when one is given (a grab of a widget is opaque).
inline QRect inkBox(const QImage& image, std::optional<QColor> background = std::nullopt)
{
    const auto differs = [&](const QColor& c) {
        return std::abs(c.red() - background->red()) + std::abs(c.green() - background->green())
            + std::abs(c.blue() - background->blue())
            > 48;
    };
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 64 && (!background || differs(c)))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// Renders `widget`, once its layout has settled, to
// <build>/screenshots/<name>-<look>.png for a reviewer to look at; returns
// the file's path.
inline QString saveScreenshot(QWidget& widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(LUMETRA_SCREENSHOT_DIR));
    const QString path = QStringLiteral(LUMETRA_SCREENSHOT_DIR) + QLatin1Char('/') + name + QLatin1Char('-')
        + widgetTestVariant() + QStringLiteral(".png");
    settledGrab(widget).save(path);
    return path;
}

// A key pressed and released on `widget`, as the keyboard would deliver it
// to the focused widget.
inline void pressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
    const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}
