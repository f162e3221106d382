#include "app_info.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--version"))) {
        std::printf("lumetra %s\n", qPrintable(AppInfo::version()));
        return 0;
    }
    return 0;
}
