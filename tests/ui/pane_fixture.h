#pragma once

#include "app_services.h"
#include "clock.h"
#include "qt_test_app.h"
#include "widget_test_app.h"

#include <QFile>
#include <QInputDevice>
#include <QPointingDevice>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The real services over a data folder and autostart folder of the test's
// own; `makeServices` builds them once the test has set the scene (a
// scheduler to list printers from, a token on disk).
class PaneFixture : public ::testing::Test {
protected:
    PaneFixture()
    {
        widgetTestApp();
        qputenv("QUARVEL_AGENT_DATA_DIR", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    }
    ~PaneFixture() override
    {
        services.reset();
        // Input events make Qt create its default keyboard and mouse as
        // children of the application object; left there, they are
        // destroyed after the GUI has gone, which crashes the process at
        // exit (the test application is a function-local static).
        delete QInputDevice::primaryKeyboard();
        delete QPointingDevice::primaryPointingDevice();
        qunsetenv("QUARVEL_AGENT_DATA_DIR");
        qunsetenv("XDG_CONFIG_HOME");
    }

    AppServices& makeServices()
    {
        services = std::make_unique<AppServices>(Clock::system());
        return *services;
    }

    QTemporaryDir home;
    std::unique_ptr<AppServices> services;
};
