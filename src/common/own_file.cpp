#include "own_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

namespace {
std::variant<QByteArray, QString> readFile(const QString& path, qint64 maxBytes, bool privateOnly)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const Descriptor file{::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return errno == ELOOP ? QStringLiteral("a symbolic link, not followed") : errnoText();
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return errnoText();
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("not a regular file");
    if (privateOnly && info.st_uid != ::getuid())
        return QStringLiteral("owned by another user");
    if (privateOnly && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("open to other users (mode %1)").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (info.st_size > maxBytes)
        return QStringLiteral("larger than %1 bytes").arg(maxBytes);

    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size));
    qsizetype held = 0;
    for (;;) {
        // One byte past the expected end shows a file that grew meanwhile.
        if (held == bytes.size()) {
            if (held > maxBytes)
                return QStringLiteral("larger than %1 bytes").arg(maxBytes);
            bytes.resize(held + 1);
        }
        const ssize_t n = ::read(file.fd, bytes.data() + held, size_t(bytes.size() - held));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoText();
        }
        if (n == 0)
            break;
        held += n;
    }
    bytes.truncate(held);
    return bytes;
}
} // namespace

std::variant<QByteArray, QString> readOwnFile(const QString& path, qint64 maxBytes)
{
    return readFile(path, maxBytes, false);
}

std::variant<QByteArray, QString> readPrivateFile(const QString& path, qint64 maxBytes)
{
    return readFile(path, maxBytes, true);
}
