/*
 * Launches the fake service on a port the system picks and talks to it over blocking sockets.
 * start() passes port 0 and reads the real port from the listening line; after that the helpers
 * send JSON through call(), which opens a new connection for each exchange, and turn the reply
 * into a bool, an optional or a count. No answer leaves status 0, so it fails the same check for
 * 200 as an error answer does.
 */
#include "fake_quarvel_process.h"

#include "qt_test_app.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {

// One HTTP/1.1 exchange with Connection: close; the answer ends with the
// Content-Length the fake service always sends.
FakeQuarvelProcess::Reply exchange(int port, const QByteArray& method, const QString& path, const QByteArray& body,
                                   int timeoutMs)
{
    // Keeps status 0 and an empty body when the connection fails or the time runs out before the
    // headers are complete.
    FakeQuarvelProcess::Reply reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(timeoutMs))
        return reply;
    QByteArray request = method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // A POST states its length even without a body, so issueToken() sends "Content-Length: 0".
    if (!body.isEmpty() || method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);

    // The clock starts after the connection is made, so connecting and reading may each take up to
    // timeoutMs.
    QDeadlineTimer deadline(timeoutMs);
    QByteArray received;
    qsizetype headerEnd = -1;
    qsizetype contentLength = -1;
    while (!deadline.hasExpired()) {
        // The 4 is the blank line that ends the headers: with headerEnd at 100 and a
        // Content-Length of 20, the answer is complete at 124 bytes.
        if (headerEnd >= 0 && contentLength >= 0 && received.size() - headerEnd - 4 >= contentLength)
            break;
        // A failed wait on an open connection goes back to the deadline check; once the peer has
        // closed, nothing more can come and the loop ends.
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (socket.state() != QAbstractSocket::ConnectedState)
                break;
            continue;
        }
        received += socket.readAll();
        if (headerEnd < 0) {
            headerEnd = received.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                // Splitting at '\n' leaves a '\r' on the lines, which trimmed() takes off the
                // length below. "HTTP/1.1 200 OK" splits into three parts with the code at index
                // 1; a line without that part gives status 0.
                const QList<QByteArray> lines = received.left(headerEnd).split('\n');
                const QList<QByteArray> statusLine = lines.value(0).split(' ');
                reply.status = statusLine.value(1).toInt();
                for (const QByteArray& line : lines) {
                    const qsizetype colon = line.indexOf(':');
                    if (colon > 0 && line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0)
                        contentLength = line.mid(colon + 1).trimmed().toLongLong();
                }
            }
        }
    }
    // A body cut short by the deadline is still returned, along with the status already parsed.
    if (headerEnd >= 0)
        reply.body = received.mid(headerEnd + 4);
    return reply;
}

} // namespace

QJsonObject FakeQuarvelProcess::Reply::object() const
{
    // A body that is not a JSON object gives an empty object, so lookups on it yield empty strings
    // or 0.
    return QJsonDocument::fromJson(body).object();
}

QJsonArray FakeQuarvelProcess::Reply::array() const
{
    return QJsonDocument::fromJson(body).array();
}

FakeQuarvelProcess::FakeQuarvelProcess(QStringList extraArguments)
    : m_arguments(std::move(extraArguments))
{
    qtTestApp();
    // Only stdout is captured, for the listening line; stderr goes straight to that of the test.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

FakeQuarvelProcess::~FakeQuarvelProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString FakeQuarvelProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString FakeQuarvelProcess::output()
{
    m_output += m_process.readAllStandardOutput();
    return QString::fromUtf8(m_output);
}

bool FakeQuarvelProcess::start(int timeoutMs)
{
    m_process.start(QStringLiteral(FAKE_QUARVEL_BIN), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + m_arguments);
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    // The multiline option lets ^ and $ match around a line inside the gathered output, so earlier
    // lines do not hide this one.
    static const QRegularExpression listening(QStringLiteral("^fake-quarvel listening on http://127\\.0\\.0\\.1:(\\d+)$"),
                                              QRegularExpression::MultilineOption);
    QDeadlineTimer deadline(timeoutMs);
    // Waiting in 50 ms slices lets the loop notice the deadline, or a service that has exited,
    // soon after it happens.
    while (m_port == 0 && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(50);
        const auto match = listening.match(output());
        if (match.hasMatch())
            m_port = match.captured(1).toInt();
    }
    return m_port != 0;
}

FakeQuarvelProcess::Reply FakeQuarvelProcess::call(const QByteArray& method, const QString& path,
                                                   const QByteArray& body, int timeoutMs)
{
    return exchange(m_port, method, path, body, timeoutMs);
}

std::optional<FakeQuarvelProcess::IssuedToken> FakeQuarvelProcess::issueToken()
{
    const Reply reply = call("POST", QStringLiteral("/api/test/tokens"));
    if (reply.status != 200)
        return std::nullopt;
    const QJsonObject object = reply.object();
    return IssuedToken{object.value(u"token").toString(), object.value(u"keyId").toString()};
}

std::optional<QString> FakeQuarvelProcess::grant(const QString& nonce, const std::optional<QString>& token)
{
    QJsonObject body{{QStringLiteral("nonce"), nonce}};
    // Without a token the key is left out altogether instead of being sent empty.
    if (token)
        body.insert(QStringLiteral("token"), *token);
    const Reply reply = call("POST", QStringLiteral("/api/test/grant"), QJsonDocument(body).toJson());
    if (reply.status != 200)
        return std::nullopt;
    return reply.object().value(u"grant").toString();
}

bool FakeQuarvelProcess::revoke(const QString& token)
{
    const QJsonObject body{{QStringLiteral("token"), token}};
    return call("POST", QStringLiteral("/api/test/revoke"), QJsonDocument(body).toJson()).status == 200;
}

bool FakeQuarvelProcess::setOutcomes(const QJsonObject& outcomes)
{
    // The three setters below each wrap a single key and go through here.
    return call("POST", QStringLiteral("/control/outcome"), QJsonDocument(outcomes).toJson()).status == 200;
}

bool FakeQuarvelProcess::setLabelTypesOutcome(const QJsonValue& outcome)
{
    return setOutcomes(QJsonObject{{QStringLiteral("labelTypes"), outcome}});
}

bool FakeQuarvelProcess::setPairingOutcome(const QJsonValue& outcome)
{
    return setOutcomes(QJsonObject{{QStringLiteral("pairing"), outcome}});
}

bool FakeQuarvelProcess::setLabelTypeRows(const QJsonArray& rows)
{
    return setOutcomes(QJsonObject{{QStringLiteral("labelTypeRows"), rows}});
}

int FakeQuarvelProcess::release(const QJsonValue& outcome)
{
    const QJsonObject body{{QStringLiteral("outcome"), outcome}};
    const Reply reply = call("POST", QStringLiteral("/control/release"), QJsonDocument(body).toJson());
    // The -1 keeps a failed call apart from 0, which means that no request was being held.
    return reply.status == 200 ? reply.object().value(u"released").toInt() : -1;
}

QJsonArray FakeQuarvelProcess::requests()
{
    // A failed call gives an empty array too, the same as a service that has received nothing.
    return call("GET", QStringLiteral("/control/requests")).array();
}

bool FakeQuarvelProcess::clearRequests()
{
    return call("DELETE", QStringLiteral("/control/requests")).status == 200;
}
