/*
 * Gives tests one shared Qt application object and a wait that keeps its events flowing.
 */
#include "qt_test_app.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

QCoreApplication& qtTestApp()
{
    if (auto* existing = QCoreApplication::instance())
        return *existing;
    // QCoreApplication keeps referring to argc and argv, so they must live as long as the
    // application does.
    static int argc = 1;
    static char name[] = "lumetra-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    qtTestApp();
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}
