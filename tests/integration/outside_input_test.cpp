// What an attacker can send or leave lying around, tried against the real
// agent: every request of the table is bounded or refused before anything
// is stored, files in the data folder are the agent's own, and pages on
// loopback ports are trusted only while the service itself is local.
#include "agent_process.h"
#include "connect_proof.h"
#include "qt_test_app.h"
#include "raw_http.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>
#include <unistd.h>

namespace {
using namespace Qt::StringLiterals;

// Sends raw requests to a running agent and prepares its data folder, environment and surroundings
// in awkward ways, then checks the answers, the files and the log. The helpers form a chain:
// nonceFrom fetches a one-time code, pair trades one plus the shared token for a pairing, and
// browserPass trades another for a pass, so pair has to come first. Helpers that fail return an
// empty value, 0 or false, and the tests assert on that where later steps depend on it. Tests that
// need a second Unix user skip themselves unless run as root.
const QString productionOrigin = u"https://app.quarvel.com"_s;
const QByteArray token = "tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";

// The Origin matters for /connect-init, which refuses requests that don't come from the service's
// pages. If the answer has no nonce, the chain of lookups ends in an empty string.
QString nonceFrom(AgentProcess& agent, const QString& path, const QString& origin = productionOrigin)
{
    return RawHttp::exchange(agent.port(), RawHttp::request(u"GET"_s, path, {{u"Origin"_s, origin}}))
        .json()
        .value(u"nonce")
        .toString();
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

RawResponse post(AgentProcess& agent, const QString& path, const QByteArray& body, const QByteArray& bearer = {})
{
    std::map<QString, QString> headers{{u"Content-Type"_s, u"application/json"_s}, {u"Origin"_s, productionOrigin}};
    if (!bearer.isEmpty())
        headers[u"Authorization"_s] = u"Bearer "_s + QString::fromLatin1(bearer);
    return RawHttp::exchange(agent.port(), RawHttp::request(u"POST"_s, path, headers, body));
}

bool pair(AgentProcess& agent)
{
    const QString nonce = nonceFrom(agent, u"/pair-init"_s);
    return post(agent, u"/pair-finalize"_s,
                json({{u"nonce"_s, nonce}, {u"token"_s, QString::fromLatin1(token)}}))
               .status
        == 200;
}

// A browser pass, vouched for the way the service would.
QByteArray browserPass(AgentProcess& agent)
{
    const QString nonce = nonceFrom(agent, u"/connect-init"_s);
    // The grant is computed here from the hash of the token and the nonce, so no service has to
    // run. It must be the token that pair sent, or the agent refuses the grant.
    const QString grant = ConnectProof::grant(ConnectProof::tokenHash(QString::fromLatin1(token)), nonce);
    return post(agent, u"/connect"_s, json({{u"nonce"_s, nonce}, {u"grant"_s, grant}}))
        .json()
        .value(u"token")
        .toString()
        .toUtf8();
}

// A missing file reads as empty, so a check that some text is absent also passes when the file was
// never written. QFile follows links, unlike modeOf.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// lstat describes a link itself and not its target, so S_ISREG fails on a link left in place. A
// path that can't be examined gives 0, which isn't a regular file either.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// One row: a request as raw bytes and what must come back.
struct Row {
    const char* name;
    // Left empty for a request that can't be built in advance; the loop then makes it just before
    // sending.
    QByteArray request;
    int status;
    QString error; // the answer's "error", when it has one
};

TEST(OutsideInput, EveryRequestOfTheTableIsBoundedOrRefused)
{
    QTemporaryDir home;
    AgentProcess::Options options;
    options.dataDirectory = home.filePath(u"data"_s);
    AgentProcess agent(options);
    ASSERT_TRUE(agent.start()) << agent.output().toStdString();
    ASSERT_TRUE(pair(agent));
    // The rows need both credentials: the pairing token for /mappings and the pass for /print.
    const QByteArray pass = browserPass(agent);
    ASSERT_FALSE(pass.isEmpty());
    const QDir data(options.dataDirectory);
    const QString configPath = data.filePath(u"config.json"_s);

    // Builds the request without sending it, so that the table can mix such rows with handwritten
    // ones. Unlike post, it adds no Origin.
    const auto postBytes = [](const QString& path, const QByteArray& body, const QByteArray& bearer) {
        std::map<QString, QString> headers{{u"Content-Type"_s, u"application/json"_s}};
        if (!bearer.isEmpty())
            headers[u"Authorization"_s] = u"Bearer "_s + QString::fromLatin1(bearer);
        return RawHttp::request(u"POST"_s, path, headers, body);
    };
    QJsonObject manyMappings;
    // i runs from 0 to 1000 inclusive, which makes 1,001 entries, one over the limit.
    for (int i = 0; i <= 1000; ++i)
        manyMappings.insert(u"label-%1"_s.arg(i), QJsonObject{{u"printerName"_s, u"Office"_s}});
    // 64 KiB is 65,536 bytes, so 70,000 spaces exceed it by themselves. Spaces after the closing
    // brace leave the JSON valid, so only the size can be the reason for the 413.
    const QByteArray padding(70000, ' ');
    // The line feed sits after 20 of the 48 characters. Trimming the ends can't remove it, whereas
    // whitespace around a token is accepted.
    const QByteArray controlToken = token.left(20) + '\n' + token.mid(20);

    // Limits differ by path: the 3,000,000 byte orientation gets a 400 for its field, not the 413
    // that 70,000 bytes draw on the pairing paths. In the header row, the request line takes 22
    // bytes, "X-Big: " 7 and the two closing line ends 4, together 33, so 40,000 - 33 letters make
    // exactly 40,000 bytes. In the Content-Length row the body is 13 bytes long, so the second
    // value is true to it and the first would cut it after 2.
    const std::vector<Row> rows{
        // Field and body limits.
        {"fileType over 256 characters",
         postBytes(u"/print"_s,
                   R"({"labelType":"A","jobId":"j","fileType":")" + QByteArray(5000, 'z') + R"(","base64Content":"XlhBXlha"})",
                   pass),
         400, u"fileType is longer than 256 characters."_s},
        {"pair-finalize body over 64 KiB",
         postBytes(u"/pair-finalize"_s, R"({"nonce":"n","token":")" + QByteArray(40, 't') + "\"}" + padding, {}), 413,
         u"Request body too large"_s},
        {"connect body over 64 KiB", postBytes(u"/connect"_s, R"({"nonce":"n","grant":"g"})" + padding, {}), 413,
         u"Request body too large"_s},
        {"pair-init with a body over 64 KiB",
         "GET /pair-init HTTP/1.1\r\nContent-Length: 70000\r\n\r\n" + padding, 413, u"Request body too large"_s},
        {"1,001 mappings", postBytes(u"/mappings"_s, json({{u"mappings"_s, manyMappings}}), token), 400,
         u"Too many mappings (at most 1000)."_s},
        {"paperSize over 64 characters",
         postBytes(u"/mappings"_s,
                   R"({"mappings":{"A":{"printerName":"Office","paperSize":")" + QByteArray(65, 'p') + "\"}}}", token),
         400, u"Paper size is longer than 64 characters."_s},
        {"orientation over 64 characters",
         postBytes(u"/mappings"_s,
                   R"({"mappings":{"A":{"printerName":"Office","orientation":")" + QByteArray(3000000, 'o') + "\"}}}",
                   token),
         400, u"Orientation is longer than 64 characters."_s},
        // Strict framing.
        {"header block of 40,000 bytes in one piece",
         "GET /status HTTP/1.1\r\nX-Big: " + QByteArray(40000 - 33, 'h') + "\r\n\r\n", 400,
         u"Header block exceeds limit"_s},
        {"two different Content-Length values",
         "POST /mappings HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 13\r\n\r\n{\"mappings\":1", 400,
         u"Conflicting Content-Length"_s},
        {"Transfer-Encoding",
         "POST /mappings HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400,
         u"Transfer-Encoding not supported"_s},
        {"request line without a version", "GET /status\r\n\r\n", 400, u"Malformed request line"_s},
        // One token shape.
        {"token with a line feed inside", {}, 400, u"Pairing token has the wrong shape."_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray request = row.request;
        if (request.isEmpty()) // the token row needs a fresh pairing nonce
            request = postBytes(u"/pair-finalize"_s,
                                json({{u"nonce"_s, nonceFrom(agent, u"/pair-init"_s)},
                                      {u"token"_s, QString::fromLatin1(controlToken)}}),
                                {});
        const RawResponse answer = RawHttp::exchange(agent.port(), request, 30000);
        EXPECT_EQ(answer.status, row.status) << answer.raw.left(300).toStdString();
        EXPECT_EQ(answer.json().value(u"error").toString(), row.error);
    }

    // Nothing refused was stored or logged, and the pairing stands.
    EXPECT_FALSE(data.exists(u"print-log.json"_s));
    EXPECT_FALSE(readAll(configPath).contains("label-1000"));
    EXPECT_FALSE(readAll(configPath).contains("ppppp"));
    EXPECT_FALSE(readAll(configPath).contains("ooooo"));
    EXPECT_EQ(readAll(data.filePath(u"pairing-token"_s)), token);
    EXPECT_FALSE(agent.output().contains(u"zzzzzzzzzz"_s));
    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

// Origins granted by the agent, by the service URL in effect.
TEST(OutsideInput, LoopbackPagesAreGrantedOnlyWhileTheServiceIsLocal)
{
    struct OriginRow {
        const char* name;
        std::optional<QString> serviceUrl; // QUARVEL_SERVER_URL; none: the production service
        QString origin;
        bool granted;
        std::optional<QString> settingsUrl = std::nullopt; // the settings' service URL
    };
    // The staging service URL has a path, /app, and the page's origin has none, so only the origin
    // part counts. The local service and its page differ in host and port, yet the page is
    // granted, as both are loopback. The last row sets both sources: the environment wins over the
    // settings, so the loopback page is refused.
    const std::vector<OriginRow> rows{
        {"another account's page, production service", std::nullopt, u"http://localhost:8000"_s, false},
        {"loopback address page, production service", std::nullopt, u"http://127.0.0.1:5173"_s, false},
        {"production page, production service", std::nullopt, productionOrigin, true},
        {"staging page, staging service", u"https://staging.example.com/app"_s, u"https://staging.example.com"_s, true},
        {"loopback page, staging service", u"https://staging.example.com"_s, u"http://localhost:5173"_s, false},
        {"development page, local service", u"http://127.0.0.1:9/"_s, u"http://localhost:5173"_s, true},
        {"development page, local service in the settings", std::nullopt, u"http://localhost:5173"_s, true,
         u"http://localhost:5173"_s},
        {"page of a local service in the settings, production service in effect", u"https://app.quarvel.com"_s,
         u"http://localhost:5173"_s, false, u"http://localhost:5173"_s},
    };
    for (const OriginRow& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir home;
        AgentProcess::Options options;
        options.dataDirectory = home.filePath(u"data"_s);
        if (row.serviceUrl)
            options.environment[u"QUARVEL_SERVER_URL"_s] = *row.serviceUrl;
        if (row.settingsUrl) {
            QDir().mkpath(options.dataDirectory);
            // Lives only in this block, so its destructor closes the file and flushes the settings
            // before the agent starts.
            QFile config(QDir(options.dataDirectory).filePath(u"config.json"_s));
            ASSERT_TRUE(config.open(QIODevice::WriteOnly));
            config.write(json({{u"serverUrlOverride"_s, *row.settingsUrl}}));
        }
        AgentProcess agent(options);
        ASSERT_TRUE(agent.start()) << agent.output().toStdString();
        for (const QString& method : {u"OPTIONS"_s, u"GET"_s}) {
            const RawResponse answer = RawHttp::exchange(
                agent.port(),
                RawHttp::request(method, u"/pair-init"_s,
                                 {{u"Origin"_s, row.origin}, {u"Access-Control-Request-Private-Network"_s, u"true"_s}}));
            const auto grant = answer.headers.find(u"access-control-allow-origin"_s);
            // Granted means that the header is present and repeats this very origin. The end()
            // test must come first, as grant can't be dereferenced otherwise.
            EXPECT_EQ(grant != answer.headers.end() && grant->second == row.origin, row.granted) << method.toStdString();
            // The private network permission belongs to the preflight answer, so it is expected on
            // OPTIONS for a granted origin and absent from the GET.
            EXPECT_EQ(answer.headers.contains(u"access-control-allow-private-network"_s),
                      row.granted && method == u"OPTIONS")
                << method.toStdString();
        }
        EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
    }
}

// Links someone placed in the data folder: the agent replaces them with its
// own files and never writes through them or changes their targets.
TEST(OutsideInput, LinksInTheDataFolderAreNeverFollowed)
{
    QTemporaryDir home;
    const QDir data(home.filePath(u"data"_s));
    ASSERT_TRUE(QDir().mkpath(data.path()));
    ASSERT_EQ(::chmod(QFile::encodeName(data.path()).constData(), 0700), 0);
    const QString victim = home.filePath(u"notes.txt"_s);
    const QString otherVictim = home.filePath(u"diary.txt"_s);
    const QString unreadable = home.filePath(u"plans.txt"_s);
    for (const QString& path : {victim, otherVictim, unreadable}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Not being JSON is what makes the agent treat the linked config.json as unreadable and
        // move it aside, even while the mode is 0644.
        file.write("the user's own words, not JSON\n");
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    }
    ASSERT_TRUE(QFile::link(unreadable, data.filePath(u"config.json"_s)));
    ASSERT_TRUE(QFile::link(otherVictim, data.filePath(u"print-log.json"_s)));

    AgentProcess::Options options;
    options.dataDirectory = data.path();
    {
        AgentProcess agent(options);
        ASSERT_TRUE(agent.start()) << agent.output().toStdString();
        ASSERT_TRUE(pair(agent));
        // The unreadable config.json (a link) was moved aside as the link.
        const QStringList backups = data.entryList({u"config.unreadable-*.json"_s}, QDir::System | QDir::Files);
        ASSERT_EQ(backups.size(), 1) << agent.output().toStdString();
        EXPECT_TRUE(QFileInfo(data.filePath(backups.front())).isSymLink());

        // A link put in place while the agent runs is replaced by the save.
        ASSERT_TRUE(QFile::link(victim, data.filePath(u"config.json"_s)));
        ASSERT_EQ(post(agent, u"/mappings"_s, R"({"mappings":{"A":{"printerName":"Office"}}})", token).status, 200);
        const QByteArray pass = browserPass(agent);
        // The "gif" job is refused with 400 but, unlike the overlong names, still gets a log
        // entry. That makes the agent write print-log.json, where a link is waiting.
        const RawResponse logged = post(agent, u"/print"_s,
                                        R"({"labelType":"A","jobId":"j","fileType":"gif","base64Content":"AA=="})", pass);
        EXPECT_EQ(logged.status, 400) << logged.raw.toStdString();
        EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
    }
    for (const QString& name : {u"config.json"_s, u"print-log.json"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(S_ISREG(modeOf(data.filePath(name))));
        EXPECT_EQ(modeOf(data.filePath(name)) & 07777, 0600u);
    }
    EXPECT_TRUE(readAll(data.filePath(u"config.json"_s)).contains("Office"));
    EXPECT_TRUE(readAll(data.filePath(u"print-log.json"_s)).contains("gif"));
    for (const QString& path : {victim, otherVictim, unreadable}) {
        EXPECT_EQ(readAll(path), "the user's own words, not JSON\n") << path.toStdString();
        EXPECT_EQ(modeOf(path) & 07777, 0644u) << path.toStdString();
    }

    // A link to a file the agent cannot read: moved aside, its target's mode
    // untouched.
    ASSERT_TRUE(QFile::remove(data.filePath(u"config.json"_s)));
    // Root can still open a file with mode 0; its text isn't JSON, so the link has to be moved
    // aside in that case too.
    ASSERT_EQ(::chmod(QFile::encodeName(unreadable).constData(), 0), 0);
    ASSERT_TRUE(QFile::link(unreadable, data.filePath(u"config.json"_s)));
    {
        AgentProcess agent(options);
        ASSERT_TRUE(agent.start()) << agent.output().toStdString();
        EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
    }
    EXPECT_EQ(modeOf(unreadable) & 07777, 0u);
    // exists() follows links and is false for a dangling one, so isSymLink is asked as well. No
    // setting was saved in this run, so no new config.json is expected.
    EXPECT_FALSE(QFileInfo::exists(data.filePath(u"config.json"_s)) || QFileInfo(data.filePath(u"config.json"_s)).isSymLink());
}

TEST(OutsideInput, ADataFolderOfAnotherUserStopsTheAgent)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to give a folder to another user";
    QTemporaryDir home;
    const QString data = home.filePath(u"data"_s);
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_EQ(::chown(QFile::encodeName(data).constData(), 2222, 2222), 0);
    // The mode lets everyone write, so the refusal can only rest on the owner.
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0777), 0);

    AgentProcess::Options options;
    options.dataDirectory = data;
    AgentProcess agent(options);
    EXPECT_FALSE(agent.start(5000));
    // Waits until the process has ended by itself, so that stop reports its own exit code, 1.
    agent.process().waitForFinished(10000);
    EXPECT_EQ(agent.stop(), 1) << agent.output().toStdString();
    EXPECT_TRUE(agent.output().contains(u"belongs to another user (uid 2222)"_s)) << agent.output().toStdString();
    // Hidden and system entries are listed too, so a dotfile or a socket left behind before the
    // agent gave up would show.
    EXPECT_TRUE(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden).isEmpty());
}

TEST(OutsideInput, AnotherUsersTempFolderCannotSplitTheAgents)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to make a folder of another user";
    // The folder another user made first, where an agent without a runtime
    // folder used to meet its other copies.
    QTemporaryDir temp;
    const QString trap = temp.filePath(u"com.quarvel.lumetra-%1"_s.arg(::getuid()));
    ASSERT_TRUE(QDir().mkpath(trap));
    ASSERT_EQ(::chown(QFile::encodeName(trap).constData(), 2222, 2222), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(trap).constData(), 0755), 0);

    QTemporaryDir home;
    AgentProcess::Options options;
    options.dataDirectory = home.filePath(u"data"_s);
    options.environment[u"XDG_RUNTIME_DIR"_s] = QString();
    options.environment[u"TMPDIR"_s] = temp.path();
    AgentProcess first(options);
    ASSERT_TRUE(first.start()) << first.output().toStdString();
    // The socket lies in the data folder, not under TMPDIR. Both agents have the same options, so
    // the second one finds the first through it.
    EXPECT_TRUE(QFileInfo(QDir(options.dataDirectory).filePath(u"com.quarvel.lumetra.sock"_s)).exists());

    AgentProcess second(options);
    EXPECT_FALSE(second.start(5000)) << "a second agent is serving the same files";
    second.process().waitForFinished(15000);
    // Finding another copy is a normal end with 0, unlike the 1 for a folder of another user.
    EXPECT_EQ(second.stop(), 0);
    EXPECT_TRUE(second.output().contains(u"already running"_s)) << second.output().toStdString();
    EXPECT_EQ(first.stop(), 0) << first.output().toStdString();
}

TEST(OutsideInput, RefusalsOfAnotherUserAreLoggedOnceASecond)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to connect as another user";
    AgentProcess agent;
    ASSERT_TRUE(agent.start()) << agent.output().toStdString();

    // 300 requests as nobody, one after another.
    QProcess stranger;
    // Errors from the shell or curl land in the same stream and so break the exact comparison
    // below.
    stranger.setProcessChannelMode(QProcess::MergedChannels);
    // arg() fills in only %1; %{http_code} isn't a place marker and reaches curl unchanged. Each
    // request prints just the status and a comma.
    const QString loop = u"for i in $(seq 300); do curl -s -w %{http_code}, -o /dev/null http://127.0.0.1:%1/status; done"_s.arg(agent.port());
    const auto started = std::chrono::steady_clock::now();
    stranger.start(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s, u"/bin/sh"_s,
                                  u"-c"_s, loop});
    ASSERT_TRUE(stranger.waitForFinished(120000));
    const QByteArray answers = stranger.readAll();
    ASSERT_EQ(stranger.exitCode(), 0) << answers.toStdString();
    EXPECT_EQ(answers, QByteArray("403,").repeated(300)) << "every one refused";
    // Those left out are counted in a line of their own a second later.
    waitUntil([&] { return agent.output().contains(u"more refusal lines"_s); }, 10000);
    // The output is copied before the clock is read, so no counted line can be later than the
    // measured time.
    const QString output = agent.output();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const qsizetype lines = output.count(u"refused a connection of uid"_s);
    EXPECT_GE(lines, 1);
    // One line for each full second plus the first: 3.4 seconds allow 3 + 1 = 4 lines, against 300
    // refusals.
    EXPECT_LE(lines, qsizetype(seconds) + 1) << output.toStdString();
    EXPECT_TRUE(output.contains(u"more refusal lines"_s)) << output.toStdString();
    EXPECT_EQ(agent.stop(), 0) << agent.output().toStdString();
}

} // namespace
