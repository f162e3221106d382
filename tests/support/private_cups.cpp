/*
 * Runs a private CUPS scheduler for tests by calling an external script, and reports on its jobs.
 * Starting parses the script's KEY=value output, reads the daemons' pid files and only then points
 * this process's CUPS variables at the new scheduler, saving the old values so that stopping can
 * put them back. Job states come from libcups over a fresh connection, while logs, raw jobs and
 * printer output are read from files in the scheduler's folders. The waiting methods poll those
 * same sources until a condition holds or time runs out.
 */
#include "private_cups.h"

#include "qt_test_app.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <cups/cups.h>

#include <algorithm>

namespace {

// A state outside the enum becomes "unknown", which isFinished() counts as unfinished.
QString stateName(ipp_jstate_t state)
{
    switch (state) {
    case IPP_JSTATE_PENDING: return QStringLiteral("pending");
    case IPP_JSTATE_HELD: return QStringLiteral("held");
    case IPP_JSTATE_PROCESSING: return QStringLiteral("processing");
    case IPP_JSTATE_STOPPED: return QStringLiteral("stopped");
    case IPP_JSTATE_CANCELED: return QStringLiteral("canceled");
    case IPP_JSTATE_ABORTED: return QStringLiteral("aborted");
    case IPP_JSTATE_COMPLETED: return QStringLiteral("completed");
    }
    return QStringLiteral("unknown");
}

// Held and stopped jobs count as unfinished, so one of them keeps waitUntilIdle() waiting until
// its timeout.
bool isFinished(const QString& state)
{
    return state == QLatin1String("canceled") || state == QLatin1String("aborted")
        || state == QLatin1String("completed");
}

// Gives 0 when the file cannot be opened or holds no number; trimming drops the newline after the
// pid.
qint64 readPid(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

// Runs a tool to its end (a minute at most), feeding it `input`.
PrivateCups::ToolResult runTool(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& env, const QByteArray& input = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    PrivateCups::ToolResult result;
    // A program that cannot be started keeps the default exitCode of -1, with Qt's reason in err.
    if (!process.waitForStarted(10000)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    process.write(input);
    // Closing stdin gives the tool its end of file; one that reads to the end would otherwise sit
    // there until the one-minute limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // A killed or crashed tool is not a NormalExit, so its exitCode stays -1, though the output
    // read so far is still returned.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

PrivateCups::ToolResult runScript(const QStringList& arguments, bool logEveryRequest = false,
                                  bool refuseAdministration = false)
{
    // This is a copy, so the PRIVATE_CUPS_ variables reach the script without entering the test
    // process's own environment.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (logEveryRequest)
        env.insert(QStringLiteral("PRIVATE_CUPS_ACCESS_LOG"), QStringLiteral("all"));
    if (refuseAdministration)
        env.insert(QStringLiteral("PRIVATE_CUPS_NO_ADMIN"), QStringLiteral("1"));
    env.insert(QStringLiteral("PRIVATE_CUPS_RAW_LISTENER"), QStringLiteral(PRIVATE_CUPS_RAW_LISTENER));
    // A test that crashes before stop() still gets its scheduler stopped.
    env.insert(QStringLiteral("PRIVATE_CUPS_OWNER_PID"), QString::number(QCoreApplication::applicationPid()));
    return runTool(QStringLiteral(PRIVATE_CUPS_SCRIPT), arguments, env);
}

} // namespace

PrivateCups::~PrivateCups()
{
    stop();
}

QString PrivateCups::stateDir() const
{
    return m_dir ? m_dir->path() : QString();
}

bool PrivateCups::start(const Options& options)
{
    // A second start while running succeeds at once and ignores the options it was given.
    if (m_running)
        return true;
    qtTestApp();
    m_error.clear();
    // Replacing the pointer deletes the folder of an earlier run, so that run's logs and outputs
    // stay readable after stop() only until the next start or destruction.
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/lumetra-cups-XXXXXX"));
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot create a temp folder: ") + m_dir->errorString();
        return false;
    }
    const ToolResult result
        = runScript({QStringLiteral("start"), m_dir->path()}, logEveryRequest, options.refuseAdministration);
    if (result.exitCode != 0) {
        m_error = QStringLiteral("private-cups start failed (%1): %2")
                      .arg(result.exitCode)
                      .arg(QString::fromUtf8(result.err + result.out));
        // m_running is still false here, so stop() would return without doing anything; the script
        // is called directly to end whatever the failed start left behind.
        runScript({QStringLiteral("stop"), m_dir->path()});
        return false;
    }
    // Each line is cut at its first '=', so a value may itself contain one: "CUPS_PORT=8631" sets
    // m_port to 8631. Lines without '=' and unknown keys are skipped.
    for (const QByteArray& line : result.out.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (key == "CUPS_SERVER")
            m_cupsServer = value;
        else if (key == "CUPS_PORT")
            m_port = value.toInt();
        else if (key == "RAW_DIR")
            m_rawDir = value;
        else if (key == "OUT_DIR")
            m_outDir = value;
    }
    m_cupsdPid = readPid(m_dir->path() + QStringLiteral("/cupsd.pid"));
    m_rawPid = readPid(m_dir->path() + QStringLiteral("/raw.pid"));
    // Set before the check below, because the stop() there does nothing unless m_running is true.
    m_running = true;
    if (m_cupsServer.isEmpty() || m_port == 0 || m_rawDir.isEmpty() || m_outDir.isEmpty()) {
        m_error = QStringLiteral("private-cups start printed unexpected lines: ") + QString::fromUtf8(result.out);
        stop();
        return false;
    }

    m_savedEnvironment.clear();
    const std::pair<const char*, QString> variables[] = {
        {"CUPS_SERVER", m_cupsServer},
        {"CUPS_SERVERROOT", m_dir->path() + QStringLiteral("/etc")},
    };
    for (const auto& [name, value] : variables) {
        // wasSet is kept apart from the value because qgetenv() returns an empty array both for an
        // unset variable and for one set to nothing.
        m_savedEnvironment.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qputenv(name, value.toUtf8());
    }
    cupsSetServer(nullptr); // rereads CUPS_SERVER and drops a cached connection
    return true;
}

void PrivateCups::restoreEnvironment()
{
    for (const SavedVariable& saved : m_savedEnvironment) {
        if (saved.wasSet)
            qputenv(saved.name.constData(), saved.value);
        else
            qunsetenv(saved.name.constData());
    }
    // Nothing was saved if start() gave up before changing the variables, and libcups then needs
    // no reset.
    if (!m_savedEnvironment.empty())
        cupsSetServer(nullptr);
    m_savedEnvironment.clear();
}

void PrivateCups::stop()
{
    if (!m_running)
        return;
    // Restored first, so the script's environment, copied from this process, carries the caller's
    // CUPS variables again. m_dir is kept, which leaves the logs readable.
    restoreEnvironment();
    runScript({QStringLiteral("stop"), m_dir->path()});
    m_running = false;
}

QString PrivateCups::errorLog() const
{
    QFile file(stateDir() + QStringLiteral("/log/error_log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList PrivateCups::requestsLogged() const
{
    QFile file(stateDir() + QStringLiteral("/log/access_log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // host - user [date] "POST / HTTP/1.1" status bytes operation ipp-status
    QStringList operations;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The operation is counted from the end of the line: in "... 200 150 Get-Jobs
        // successful-ok" it is the second-to-last word. Trimming keeps trailing whitespace from
        // shifting that count.
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() >= 2 && line.contains("\"POST "))
            operations.append(QString::fromUtf8(words[words.size() - 2]));
    }
    return operations;
}

QStringList PrivateCups::rawJobs() const
{
    // QDir treats an empty path as the current directory, so without this check the listing would
    // search there.
    if (m_rawDir.isEmpty())
        return {};
    const QDir dir(m_rawDir);
    QStringList paths;
    // Names are job-NNNN.bin, so name order is arrival order.
    for (const QString& name : dir.entryList({QStringLiteral("job-*.bin")}, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

bool PrivateCups::waitForRawJobs(int count, int timeoutMs) const
{
    return waitUntil([&] { return rawJobs().size() >= count; }, timeoutMs);
}

std::optional<QByteArray> PrivateCups::waitForOutput(const QString& fileName, int timeoutMs) const
{
    const QString path = QDir(m_outDir).filePath(fileName);
    constexpr qint64 stableMs = 300;
    QElapsedTimer unchanged;
    qint64 lastSize = -1;
    QDateTime lastModified;
    const bool stable = waitUntil(
        [&] {
            const QFileInfo info(path);
            // -1 matches no real size, so a file that vanishes or is emptied must go through the
            // whole quiet period again when it returns.
            if (!info.exists() || info.size() == 0) {
                lastSize = -1;
                return false;
            }
            // Any change restarts the clock. If 4096 bytes are seen at 0 ms and 8192 at 200 ms,
            // the file counts as stable at 500 ms at the earliest.
            if (info.size() != lastSize || info.lastModified() != lastModified) {
                lastSize = info.size();
                lastModified = info.lastModified();
                unchanged.start();
                return false;
            }
            return unchanged.elapsed() >= stableMs;
        },
        timeoutMs);
    if (!stable)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Drops the success flag: an empty list can mean no jobs or no answer. waitUntilIdle() calls
// queryJobs() itself to tell them apart.
std::vector<PrivateCups::Job> PrivateCups::jobs() const
{
    std::vector<Job> result;
    queryJobs(result);
    return result;
}

bool PrivateCups::queryJobs(std::vector<Job>& result) const
{
    result.clear();
    if (!m_running)
        return false;
    // An own connection, so the answer never depends on what libcups of
    // this thread has cached.
    const QByteArray host = m_cupsServer.startsWith(QLatin1Char('/')) ? m_cupsServer.toUtf8() : QByteArrayLiteral("127.0.0.1");
    // A host starting with '/' is taken by libcups as a domain socket path; otherwise loopback and
    // m_port are used. Connecting gives up after 5 seconds.
    http_t* http = httpConnect2(host.constData(), m_port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (!http)
        return false;
    cups_job_t* list = nullptr;
    // The null name asks for all printers and the 0 for the jobs of all users, finished ones
    // included. A negative count means the request failed.
    const int count = cupsGetJobs2(http, &list, nullptr, 0, CUPS_WHICHJOBS_ALL);
    if (count < 0) {
        httpClose(http);
        return false;
    }
    for (int i = 0; i < count; ++i)
        result.push_back({list[i].id, QString::fromUtf8(list[i].dest), stateName(list[i].state)});
    cupsFreeJobs(count, list);
    httpClose(http);
    // Job ids grow as jobs are submitted, so sorting by id puts the oldest first.
    std::sort(result.begin(), result.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
    return true;
}

bool PrivateCups::waitUntilIdle(int timeoutMs) const
{
    QElapsedTimer sinceCheck;
    return waitUntil(
        [&] {
            // Asks the scheduler at most once per 50 ms; polls in between just answer "not yet".
            // The timer is invalid on the first poll, so that one always asks.
            if (sinceCheck.isValid() && sinceCheck.elapsed() < 50)
                return false;
            sinceCheck.start();
            // An empty list counts as idle, so the job must be submitted before waiting for it.
            std::vector<Job> all;
            // An unreachable scheduler is not idle.
            return queryJobs(all) && std::all_of(all.begin(), all.end(), [](const Job& job) { return isFinished(job.state); });
        },
        timeoutMs);
}

PrivateCups::ToolResult PrivateCups::run(const QString& program, const QStringList& arguments,
                                         const QByteArray& input) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), m_cupsServer);
    env.insert(QStringLiteral("CUPS_SERVERROOT"), stateDir() + QStringLiteral("/etc"));
    return runTool(program, arguments, env, input);
}

bool PrivateCups::deletePrinter(const QString& name) const
{
    // m_cupsServer keeps its value after stop(), so m_running is checked before lpadmin is run
    // against it.
    return m_running && run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name}).exitCode == 0;
}
