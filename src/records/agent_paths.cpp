#include "agent_paths.h"

#include <QDir>

namespace {
constexpr char dataDirVariable[] = "QUARVEL_AGENT_DATA_DIR";

bool onlySpacesAndTabs(const QString& text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return false;
    }
    return true;
}

QString defaultDirectory()
{
    // XDG: an unset, empty or relative XDG_DATA_HOME means ~/.local/share.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/QuarvelLumetra");
}
} // namespace

bool AgentPaths::usesDefaultDirectory()
{
    return onlySpacesAndTabs(qEnvironmentVariable(dataDirVariable));
}

QString AgentPaths::dataDirectory()
{
    // The override is taken exactly as set, spaces and all.
    const QString directory = usesDefaultDirectory() ? defaultDirectory() : qEnvironmentVariable(dataDirVariable);
    // Failure is left for the first file operation inside to report.
    QDir().mkpath(directory);
    return directory;
}
