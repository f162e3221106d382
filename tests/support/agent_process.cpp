/*
 * Runs the agent as a child process in a home of its own and watches it through its printed
 * output. The constructor fixes the data folder and creates the subfolders; start() builds the
 * environment, launches the program and reads the port from its listening line. That search and
 * the callers' checks share one growing buffer, filled by output(). stop() asks for a clean end
 * and reports the exit code, while the destructor kills whatever still runs.
 */
#include "agent_process.h"

#include "qt_test_app.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <csignal>

AgentProcess::AgentProcess()
    : AgentProcess(Options{})
{
}

AgentProcess::AgentProcess(Options options)
    : m_options(std::move(options))
{
    qtTestApp();
    m_dataDirectory = m_options.dataDirectory.isEmpty() ? m_home.path() + QStringLiteral("/data")
                                                        : m_options.dataDirectory;
    // "data" is made even when the options name another data folder; that other folder is not
    // created here.
    for (const char* sub : {"data", "config", "runtime", "xdg-data"})
        QDir(m_home.path()).mkpath(QString::fromLatin1(sub));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

AgentProcess::~AgentProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString AgentProcess::output()
{
    // Bytes are kept and decoded as a whole each time, so a UTF-8 character split across two reads
    // still comes out right.
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

bool AgentProcess::start(int timeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUARVEL_AGENT_DATA_DIR"), m_dataDirectory);
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/xdg-data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
    // An inherited CUPS_SERVER stays; otherwise the agent gets a socket path that nothing here
    // creates, not the machine's default scheduler.
    if (!env.contains(QStringLiteral("CUPS_SERVER")))
        env.insert(QStringLiteral("CUPS_SERVER"), m_home.path() + QStringLiteral("/no-cups.sock"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Applied last, so a caller's value wins over every default above.
    for (const auto& [key, value] : m_options.environment)
        env.insert(key, value);
    m_process.setProcessEnvironment(env);
    // LUMETRA_TEST_AGENT runs the same tests against another build, an
    // older one to see them fail for instance.
    QString executable = m_options.executable;
    if (executable.isEmpty())
        executable = qEnvironmentVariable("LUMETRA_TEST_AGENT", QStringLiteral(LUMETRA_BIN));
    m_process.start(executable, m_options.arguments);
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    if (!m_options.waitForListening)
        return true;

    static const QRegularExpression listening(QStringLiteral("Lumetra listening on http://127\\.0\\.0\\.1:(\\d+)"));
    return waitUntil(
        [this]() {
            const auto match = listening.match(output());
            if (match.hasMatch())
                m_port = match.captured(1).toInt();
            // An agent that exits early ends the wait at once; the port check after it then makes
            // start() return false.
            return m_port != 0 || m_process.state() == QProcess::NotRunning;
        },
        timeoutMs)
        && m_port != 0;
}

int AgentProcess::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    // The timeout applies twice, so a stuck agent can take up to double; -1 also stands for a
    // crash.
    if (!m_process.waitForFinished(timeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(timeoutMs);
        return -1;
    }
    output();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QList<qint64> AgentProcess::childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    // The kernel lists children per thread, so every thread's file is read; one that ended
    // meanwhile is skipped.
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/children")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : file.readAll().split(' ')) {
            if (!child.trimmed().isEmpty())
                children.append(child.trimmed().toLongLong());
        }
    }
    return children;
}
