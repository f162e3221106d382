// How a renderer process starts, plainly or forked from the template:
// clean of the agent's descriptors, environment and terminal, under hard
// limits, with its standard error read into the agent's log within bounds.

#include "renderer_pool.h"
#include "renderer_process.h"
#include "renderer_starter.h"
#include "hand_made_pdf.h"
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
#include <set>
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

// The descriptors `pid` holds, in order.
QString descriptors(pid_t pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    QStringList open = fds.entryList(QDir::Files | QDir::System);
    std::sort(open.begin(), open.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    return open.join(u' ');
}

QByteArray link(pid_t pid, int fd)
{
    char target[64] = {};
    if (::readlink(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd).toLocal8Bit().constData(), target,
                   sizeof target - 1)
        <= 0)
        return {};
    return target;
}

// A process that starts as a renderer does: only /dev/null, its log pipe
// and its wire; fontconfig's environment; a session of its own with no
// terminal; no new privileges.
void expectCleanStart(pid_t pid, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(descriptors(pid).toStdString(), "0 1 2 3");
    EXPECT_EQ(link(pid, 0), "/dev/null");
    EXPECT_EQ(link(pid, 1), "/dev/null");
    EXPECT_TRUE(link(pid, 2).startsWith("pipe:")) << link(pid, 2).toStdString();
    EXPECT_TRUE(link(pid, 3).startsWith("socket:")) << link(pid, 3).toStdString();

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
    EXPECT_TRUE(QString::fromLatin1(procFile(pid, QStringLiteral("status"))).contains(QStringLiteral("NoNewPrivs:\t1")));
}

// A renderer's hard limits: as the soft ones, no file size, few files, and
// its system-call filter in place.
void expectLimited(pid_t pid, const char* what)
{
    SCOPED_TRACE(what);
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

// What the agent holds that a renderer must not get: a descriptor it
// inherited without close-on-exec, and its environment.
class AgentSecrets {
public:
    AgentSecrets() : m_inherited(::open("/dev/null", O_RDONLY)) { ::setenv("LUMETRA_SECRET", "token", 1); }
    ~AgentSecrets()
    {
        ::unsetenv("LUMETRA_SECRET");
        ::close(m_inherited);
    }

private:
    const int m_inherited;
};

TEST(RendererStart, ARendererStartsCleanAndLimited)
{
    std::variant<std::unique_ptr<RendererProcess>, QString> started;
    {
        const AgentSecrets secrets;
        started = RendererProcess::start(RendererPool::defaultProgram(), {512, 7});
    }
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererProcess>>(started));
    auto& renderer = *std::get<std::unique_ptr<RendererProcess>>(started);
    const auto hello = renderer.receive(RendererProcess::now() + 30000, 65536);
    ASSERT_EQ(hello.io, RendererProcess::Io::ok);
    expectCleanStart(renderer.pid(), "renderer");
    expectLimited(renderer.pid(), "renderer");
}

// A job renderer forked from the template starts as clean as one started
// plainly, and so does the template: neither holds the other's
// descriptors, and the job renderer is the agent's own child, in a session
// of its own.
TEST(RendererStart, AJobRendererForkedFromTheTemplateStartsCleanAndLimited)
{
    std::unique_ptr<RendererStarter> starter;
    std::variant<std::unique_ptr<RendererProcess>, QString> started;
    {
        const AgentSecrets secrets;
        starter = std::make_unique<RendererStarter>(RendererPool::defaultProgram(), RendererProcess::Limits{512, 7});
        started = starter->start();
    }
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererProcess>>(started));
    auto& renderer = *std::get<std::unique_ptr<RendererProcess>>(started);
    const auto hello = renderer.receive(RendererProcess::now() + 30000, 65536);
    ASSERT_EQ(hello.io, RendererProcess::Io::ok);
    const pid_t origin = starter->templatePid();
    ASSERT_GT(origin, 0);
    ASSERT_NE(renderer.pid(), origin);
    // Forked, not run anew: it carries the template's command line.
    EXPECT_TRUE(procFile(renderer.pid(), QStringLiteral("cmdline")).contains("--template"));

    expectCleanStart(origin, "template");
    expectCleanStart(renderer.pid(), "job renderer");
    expectLimited(renderer.pid(), "job renderer");
    EXPECT_NE(link(renderer.pid(), 2), link(origin, 2)) << "a log of its own";
    EXPECT_NE(link(renderer.pid(), 3), link(origin, 3)) << "its own wire, not the template's channel";
    const QString status = QString::fromLatin1(procFile(renderer.pid(), QStringLiteral("status")));
    EXPECT_TRUE(status.contains(QStringLiteral("PPid:\t%1\n").arg(::getpid()))) << "the agent's child";
    EXPECT_TRUE(QString::fromLatin1(procFile(origin, QStringLiteral("status"))).contains(QStringLiteral("Threads:\t1\n")))
        << "a template forks only while it has one thread";
}

// Each job renderer is a fresh process: another pid every time, and
// nothing of an earlier job: one that was never given a document has none
// to draw.
TEST(RendererStart, EachJobRendererIsAFreshProcess)
{
    RendererStarter starter(RendererPool::defaultProgram(), {});
    std::set<pid_t> pids;
    for (int i = 0; i < 3; ++i) {
        auto started = starter.start();
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RendererProcess>>(started)) << i;
        auto& renderer = *std::get<std::unique_ptr<RendererProcess>>(started);
        EXPECT_TRUE(pids.insert(renderer.pid()).second) << i;
        const qint64 deadline = RendererProcess::now() + 30000;
        ASSERT_EQ(renderer.receive(deadline, 65536).kind, RendererWire::Kind::hello) << i;
        if (i % 2 == 0) {
            // This job opens a document...
            ASSERT_EQ(renderer.send(RendererWire::Kind::open, handMadePdf({QStringLiteral("[0 0 288 432]")}), deadline),
                      RendererProcess::Io::ok);
            EXPECT_EQ(renderer.receive(deadline, 65536).kind, RendererWire::Kind::facts) << i;
        } else {
            // ...and the next, asked to draw at once, has no document.
            ASSERT_EQ(renderer.send(RendererWire::Kind::draw, RendererWire::encodeSize(QSizeF(288, 432)), deadline),
                      RendererProcess::Io::ok);
            const auto answer = renderer.receive(deadline, 65536);
            ASSERT_EQ(answer.kind, RendererWire::Kind::failed) << i;
            EXPECT_EQ(RendererWire::decodeFailure(answer.payload), RendererWire::Failure::notOpened) << i;
        }
    }
    EXPECT_EQ(pids.count(starter.templatePid()), 0u);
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
