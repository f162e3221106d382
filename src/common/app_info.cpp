/*
 * Gives the build's version string, or "dev" when LUMETRA_VERSION is undefined.
 */
#include "app_info.h"

QString AppInfo::version()
{
#ifdef LUMETRA_VERSION
    static const QString v = QStringLiteral(LUMETRA_VERSION);
#else
    static const QString v = QStringLiteral("dev");
#endif
    return v;
}
