#pragma once

#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

// The one QApplication of a widget test process (offscreen platform, set
// by the test environment), created on first use and never destroyed: at
// exit, Qt's own caches are gone before a static QApplication would be.
inline QApplication& widgetTestApp()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    static int argc = 1;
    static char name[] = "lumetra-ui-test";
    static char* argv[] = { name, nullptr };
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Renders `widget` to <build>/screenshots/<name>.png for a reviewer to look
// at; returns the file's path.
inline QString saveScreenshot(QWidget& widget, const QString& name)
{
    // Layouts catch up with the latest texts before the picture is taken.
    QCoreApplication::sendPostedEvents();
    QDir().mkpath(QStringLiteral(LUMETRA_SCREENSHOT_DIR));
    const QString path
        = QStringLiteral(LUMETRA_SCREENSHOT_DIR) + QLatin1Char('/') + name + QStringLiteral(".png");
    widget.grab().save(path);
    return path;
}
