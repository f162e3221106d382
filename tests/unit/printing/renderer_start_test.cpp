// How a renderer process starts: clean of the agent's descriptors,
// environment and terminal, under hard limits, with its standard error
// read into the agent's log within bounds.

#include "renderer_pool.h"
#include "renderer_process.h"
#include "system_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

class LogLines {
public:
    LogLines()
    {
        setSystemLogSink([this](const QString& line) {
            QMutexLocker lock(&m_lock);
            m_lines.append(line);
        });
    }
    ~LogLines() { setSystemLogSink({}); }
    QStringList lines()
    {
        QMutexLocker lock(&m_lock);
        return m_lines;
    }

private:
    QMutex m_lock;
    QStringList m_lines;
};

QByteArray procFile(pid_t pid, const QString& name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(RendererStart, ARendererStartsCleanAndLimited)
{
    // What the agent holds that a renderer must not get: a descriptor it
    // inherited without close-on-exec, and its environment.
    const int inherited = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 0);
    ::setenv("LUMETRA_SECRET", "token", 1);
    auto started = RendererProcess::start(RendererPool::defaultProgram(), {512, 7});
    ::unsetenv("LUMETRA_SECRET");
    ::close(inherited);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererProcess>>(started));
    auto& renderer = *std::get<std::unique_ptr<RendererProcess>>(started);
    const auto hello = renderer.receive(RendererProcess::now() + 30000, 65536);
    ASSERT_EQ(hello.io, RendererProcess::Io::ok);
    const pid_t pid = renderer.pid();

    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    QStringList open = fds.entryList(QDir::Files | QDir::System);
    std::sort(open.begin(), open.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    EXPECT_EQ(open.join(u' ').toStdString(), "0 1 2 3");
    EXPECT_EQ(QFileInfo(fds.filePath(QStringLiteral("0"))).symLinkTarget(), QStringLiteral("/dev/null"));
    char link[64] = {};
    ASSERT_GT(::readlink(QStringLiteral("/proc/%1/fd/2").arg(pid).toLocal8Bit().constData(), link, sizeof link - 1), 0);
    EXPECT_TRUE(QByteArray(link).startsWith("pipe:")) << link;

    for (const QByteArray& entry : procFile(pid, QStringLiteral("environ")).split('\0')) {
        if (!entry.isEmpty()) {
            EXPECT_TRUE(entry.startsWith("FONTCONFIG_") || entry.contains("SAN_OPTIONS=")) << entry.toStdString();
        }
    }

    // Its own session, with no terminal: stat's session (field 6) is its
    // own id, and its terminal (field 7) none.
    const QList<QByteArray> stat = procFile(pid, QStringLiteral("stat")).split(')').value(1).split(' ');
    EXPECT_EQ(stat.value(4).toLongLong(), qint64(pid)) << "session";
    EXPECT_EQ(stat.value(5).toLongLong(), 0) << "terminal";

    const QString limits = QString::fromLatin1(procFile(pid, QStringLiteral("limits")));
    for (const QString& line : limits.split(u'\n')) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (line.startsWith(QStringLiteral("Max cpu time")) || line.startsWith(QStringLiteral("Max file size"))
            || line.startsWith(QStringLiteral("Max open files")) || line.startsWith(QStringLiteral("Max address space"))) {
            EXPECT_EQ(words.value(words.size() - 3), words.value(words.size() - 2)) << "hard as soft: "
                                                                                    << line.toStdString();
        }
    }
    EXPECT_TRUE(limits.contains(QRegularExpression(QStringLiteral("Max file size +0 +0 "))));
    EXPECT_TRUE(limits.contains(QRegularExpression(QStringLiteral("Max open files +64 +64 "))));
    EXPECT_TRUE(QString::fromLatin1(procFile(pid, QStringLiteral("status"))).contains(QStringLiteral("Seccomp:\t2")));
}

TEST(RendererStart, ItsStandardErrorReachesTheLogMarkedAndBounded)
{
    LogLines log;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A renderer that writes a terminal's codes and then far more than
    // the log takes.
    const QString script = folder.filePath(QStringLiteral("chatty"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n"
               "printf 'first \\033[2J line\\n' >&2\n"
               "i=0; while [ $i -lt 2000 ]; do echo \"line $i of many\" >&2; i=$((i+1)); done\n"
               "printf 'unfinished' >&2\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    {
        auto started = RendererProcess::start(script, {});
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererProcess>>(started));
        auto& renderer = *std::get<std::unique_ptr<RendererProcess>>(started);
        const pid_t pid = renderer.pid();
        EXPECT_EQ(renderer.receive(RendererProcess::now() + 30000, 65536).io, RendererProcess::Io::closed);
        renderer.reap();
        const QString prefix = QStringLiteral("PDF renderer %1: ").arg(pid);
        const QStringList lines = log.lines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), prefix + QStringLiteral("first ?[2J line"));
        EXPECT_EQ(lines.last(), prefix + QStringLiteral("further output not logged"));
        qsizetype logged = 0;
        for (const QString& line : lines) {
            EXPECT_TRUE(line.startsWith(prefix)) << line.toStdString();
            logged += line.size() - prefix.size();
        }
        EXPECT_LE(logged, RendererProcess::maxLoggedBytes + 100);
    }
}

} // namespace
