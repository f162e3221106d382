/*
 * Picks the folder that holds the agent's files, closes it to other users and explains when a
 * folder must not be used. dataDirectory reads the environment on each call, so a changed variable
 * takes effect at the next one, and it returns a path even when creating or tightening failed.
 * refusal makes its own check of what is on disk, so it belongs after dataDirectory, which may
 * first have to create the folder.
 */
#include "agent_paths.h"

#include "system_log.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char dataDirVariable[] = "QUARVEL_AGENT_DATA_DIR";

// True for empty text as well, so an unset variable counts as no override.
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
    const QByteArray path = QFile::encodeName(directory);
    struct stat info {};
    // stat follows links, so a link to a folder is judged by its target's type, owner and mode.
    if (::stat(path.constData(), &info) != 0) {
        // mkpath's modes depend on the umask, hence the chmod after it. Only the last folder is
        // closed; parents created on the way keep their modes.
        QDir().mkpath(directory);
        ::chmod(path.constData(), S_IRWXU);
        return directory;
    }
    // Order numbers and printer names are nobody else's business; a folder
    // we own that others may read is closed to them.
    if (S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Mode 0755 leaves 0055 under the group and other bits and gets here; 0700 leaves 0 and is
        // not touched.
        if (::chmod(path.constData(), S_IRWXU) == 0)
            systemLog(QStringLiteral("AgentPaths.dataDirectory tightened %1 from mode %2 to 0700")
                          .arg(directory, QString::number(info.st_mode & 07777, 8).rightJustified(4, u'0')));
        else
            systemLog(QStringLiteral("AgentPaths.dataDirectory could not tighten %1: ").arg(directory)
                      + QString::fromLocal8Bit(std::strerror(errno)));
    }
    return directory;
}

std::optional<QString> AgentPaths::refusal(const QString& directory)
{
    struct stat info {};
    if (::stat(QFile::encodeName(directory).constData(), &info) != 0)
        return QStringLiteral("Lumetra cannot use its data folder %1: ").arg(directory)
            + QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("Lumetra cannot use its data folder %1: it is not a folder.").arg(directory);
    if (info.st_uid != ::getuid())
        return QStringLiteral("Lumetra will not start: its data folder %1 belongs to another user (uid %2), "
                              "who could read or replace its files. Move that folder aside, or set "
                              "QUARVEL_AGENT_DATA_DIR to a folder of your own.")
            .arg(directory)
            .arg(info.st_uid);
    return std::nullopt;
}
