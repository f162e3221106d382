#pragma once

#include "app_services.h"
#include "clock.h"
#include "local_print_server.h"
#include "main_window.h"
#include "security_manager.h"
#include "widget_test_app.h"

#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// The real services over a fresh data folder and a fresh config folder (the
// autostart entry lives there), for one widget test. The remembered pane
// starts empty.
class UiTestServices {
public:
    static constexpr char wellFormedToken[]
        = "tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";

    UiTestServices()
    {
        widgetTestApp();
        qputenv("QUARVEL_AGENT_DATA_DIR", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        QSettings(QStringLiteral("QuarvelLumetra"), QStringLiteral("lumetra")).remove(QStringLiteral("pane"));
        m_services = std::make_unique<AppServices>(m_clock);
    }
    ~UiTestServices()
    {
        m_services.reset();
        qunsetenv("QUARVEL_AGENT_DATA_DIR");
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("QUARVEL_SERVER_URL");
    }

    AppServices& operator*() { return *m_services; }
    AppServices* operator->() { return m_services.get(); }
    QString path(const QString& relative) const { return m_home.filePath(relative); }
    ManualClock& clock() { return m_clock; }

    void pair() { m_services->securityManager().storeToken(QString::fromLatin1(wellFormedToken)); }

    // Every port of the agent's window taken by someone else, so the
    // server fails to start.
    void occupyPortWindow()
    {
        for (quint16 port : LocalPrintServer::portWindow) {
            auto listener = std::make_unique<QTcpServer>();
            listener->listen(QHostAddress::LocalHost, port);
            m_occupied.push_back(std::move(listener));
        }
    }

    void releasePortWindow() { m_occupied.clear(); }

private:
    QTemporaryDir m_home;
    ManualClock m_clock;
    std::vector<std::unique_ptr<QTcpServer>> m_occupied;
    std::unique_ptr<AppServices> m_services;
};
