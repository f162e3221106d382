#include "atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           std::optional<QFileDevice::Permissions> permissions)
{
    // QSaveFile writes through a symbolic link to its target, which may be
    // any file of the user's: the link itself is what gets replaced.
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) == 0 && S_ISLNK(info.st_mode) && ::unlink(name.constData()) != 0)
        return QStringLiteral("cannot remove the symbolic link in its place");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (permissions && !file.setPermissions(*permissions)) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

int removeLeftoverSaves(const QString& path)
{
    const QFileInfo target(path);
    // QSaveFile's temporary file: the target's name with six random
    // letters or digits appended after a dot.
    const QRegularExpression pattern(
        u"^"_s + QRegularExpression::escape(target.fileName()) + u"\\.[A-Za-z0-9]{6}$"_s);
    int removed = 0;
    const QFileInfoList files = target.dir().entryInfoList(
        { target.fileName() + u".??????"_s }, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo& file : files) {
        if (file.isSymLink() || !pattern.match(file.fileName()).hasMatch())
            continue;
        if (QFile::remove(file.filePath()))
            ++removed;
    }
    return removed;
}
