/*
 * Turns opening at login on and off through a single desktop entry file, which is the only record:
 * no state is cached, so each status() call reads the disk again. registerItem() writes contents()
 * to entryPath(), status() parses that file back through disabledByEntry(), and unregisterItem()
 * deletes it. The helpers at the top apply two layers of escaping, first for the Exec command line
 * and then for the string value that holds it.
 */
#include "autostart_desktop_entry.h"

#include "atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The general escapes of a desktop entry string value.
QString escapeString(const QString& value)
{
    // A single pass over the input, so the backslashes it adds are not escaped again.
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\': escaped += QStringLiteral("\\\\"); break;
        case u'\n': escaped += QStringLiteral("\\n"); break;
        case u'\t': escaped += QStringLiteral("\\t"); break;
        case u'\r': escaped += QStringLiteral("\\r"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

// One Exec argument in double quotes, with ", `, $ and \ escaped and literal
// % doubled so no field code is read into a path.
QString quoteArgument(const QString& argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    return quoted + u'"';
}

// Whether the entry's [Desktop Entry] group turns it off.
bool disabledByEntry(const QByteArray& contents)
{
    // Keys before the first group header or in another group don't count.
    bool inMainGroup = false;
    const QList<QByteArray> lines = contents.split('\n');
    for (const QByteArray& rawLine : lines) {
        // Trimming here and around the equals sign accepts CRLF line ends and spaces, as in
        // "Hidden = true". The comparisons below are exact, so "True" doesn't match.
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inMainGroup || equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "Hidden" && value == "true")
            return true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return true;
    }
    return false;
}

} // namespace

AutostartDesktopEntry::AutostartDesktopEntry(QString executablePath, QString autostartDirectory)
    : m_executablePath(std::move(executablePath)), m_directory(std::move(autostartDirectory))
{
}

std::unique_ptr<AutostartDesktopEntry> AutostartDesktopEntry::forThisExecutable()
{
    return std::make_unique<AutostartDesktopEntry>(QCoreApplication::applicationFilePath(), defaultDirectory());
}

QString AutostartDesktopEntry::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString AutostartDesktopEntry::entryPath() const
{
    return m_directory + u'/' + QString::fromUtf16(fileName);
}

QString AutostartDesktopEntry::execValue(const QString& executable)
{
    // The order matters: a reader undoes the string escapes first and the quoting second. For
    // /opt/a$b the quoting gives "/opt/a\$b", and escapeString doubles that backslash, giving
    // "/opt/a\\$b" --autostart. The flag stays outside the quotes so that it is an argument of its
    // own.
    return escapeString(quoteArgument(executable) + QStringLiteral(" --autostart"));
}

QByteArray AutostartDesktopEntry::contents() const
{
    // Both values go into one arg() call, which fills the places in one pass, so a path containing
    // %2 is not taken for a placeholder. TryExec holds a bare path, not a command line, and so
    // gets only the string escapes.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Version=1.0\n"
                                        "Name=Lumetra\n"
                                        "Comment=Prints Quarvel shipping labels from the browser\n"
                                        "Exec=%1\n"
                                        "TryExec=%2\n"
                                        "Icon=lumetra\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execValue(m_executablePath), escapeString(m_executablePath));
    return text.toUtf8();
}

bool AutostartDesktopEntry::executableExists() const
{
    const QFileInfo info(m_executablePath);
    return !m_executablePath.isEmpty() && info.isFile() && info.isExecutable();
}

AutostartStatus AutostartDesktopEntry::status() const
{
    // Checked before the entry, so an entry left behind by a missing program reports notFound, not
    // enabled.
    if (!executableExists())
        return AutostartStatus::notFound;
    QFile entry(entryPath());
    if (!QFileInfo(entry).isFile() || !entry.open(QIODevice::ReadOnly))
        return AutostartStatus::notRegistered;
    return disabledByEntry(entry.readAll()) ? AutostartStatus::notRegistered : AutostartStatus::enabled;
}

std::optional<QString> AutostartDesktopEntry::registerItem()
{
    if (!executableExists())
        return QStringLiteral("Couldn't find Lumetra's program file (%1) to open at login.").arg(m_executablePath);
    // mkpath would fail here too; testing first lets the message name the cause.
    const QFileInfo directory(m_directory);
    if (directory.exists() && !directory.isDir())
        return QStringLiteral("Couldn't turn on Open at Login: %1 is a file, not a folder.").arg(m_directory);
    if (!QDir().mkpath(m_directory))
        return QStringLiteral("Couldn't turn on Open at Login: the folder %1 can't be created.").arg(m_directory);
    // An existing entry is written over even when it was disabled: contents() has no Hidden line
    // and sets the GNOME key to true, so registering also enables it again.
    if (const auto error = writeFileAtomically(entryPath(), contents(),
                                               QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                   QFile::ReadOther))
        return QStringLiteral("Couldn't turn on Open at Login: %1 can't be written (%2).").arg(entryPath(), *error);
    return std::nullopt;
}

std::optional<QString> AutostartDesktopEntry::unregisterItem()
{
    const QFileInfo entry(entryPath());
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to have
    // that removed too. With nothing there, turning off succeeds.
    if (!entry.exists() && !entry.isSymLink())
        return std::nullopt;
    QFile file(entryPath());
    if (!file.remove())
        return QStringLiteral("Couldn't turn off Open at Login: %1 can't be removed (%2).")
            .arg(entryPath(), file.errorString());
    return std::nullopt;
}
