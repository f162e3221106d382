/*
 * Answers HTTP requests in place of the real service, with behaviour that a test can switch while
 * it runs. Every request enters through dispatch, which picks a handler by path and method. The
 * two agent endpoints are recorded first and then answered according to their current outcome, or
 * parked in m_held when that outcome is a hang. The test endpoints change the sets of issued and
 * revoked tokens, which automatic answers consult. The control endpoints change outcomes, release
 * parked requests and read or clear the record.
 */
#include "fake_quarvel_service.h"

#include "pairing_math.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QTcpSocket>

namespace {

using Status = QHttpServerResponder::StatusCode;

// A null carrier or paperHint leaves its key out of the row instead of sending null. The display
// name is a QString because it may hold characters such as ×, whose UTF-8 bytes would be misread
// as Latin-1.
QJsonObject sampleRow(const char* key, const QString& displayName, const char* group, const char* carrier,
                      const char* paperHint)
{
    QJsonObject row{{QStringLiteral("key"), QLatin1String(key)},
                    {QStringLiteral("displayName"), displayName},
                    {QStringLiteral("group"), QLatin1String(group)}};
    if (carrier)
        row.insert(QStringLiteral("carrier"), QLatin1String(carrier));
    if (paperHint)
        row.insert(QStringLiteral("paperHint"), QLatin1String(paperHint));
    return row;
}

// The rows served until /control/outcome supplies others. The last has no carrier, so clients also
// meet a row without the optional key.
QJsonArray sampleLabelTypes()
{
    return {
        sampleRow("ups_ground_4x6", QStringLiteral("UPS Ground 4×6"), "UPS", "ups", "100x150"),
        sampleRow("auspost_parcel_post", QStringLiteral("Parcel Post"), "Australia Post", "auspost", "100x150"),
        sampleRow("dhl_parcel", QStringLiteral("DHL Parcel"), "DHL", "dhl_express", "103x199"),
        sampleRow("packing_slip_a4", QStringLiteral("Packing slip (A4)"), "Documents", nullptr, "A4"),
    };
}

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    case QHttpServerRequest::Method::Unknown:
    // These two share the fallback below. The switch has no default, which lets a compiler warn
    // about a method it doesn't list.
    case QHttpServerRequest::Method::AnyKnown: break;
    }
    return "UNKNOWN";
}

// Header lookup by case-insensitive name; none when absent.
std::optional<QByteArray> header(const QHttpServerRequest& request, const QByteArray& name)
{
    const auto headers = request.headers();
    for (const auto& [key, value] : headers) {
        // The first match wins. A header that is present but empty gives an empty array, which the
        // record keeps apart from an absent one.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// Returns an empty string when the header is missing or uses another scheme, and isRecognised()
// refuses that. For example, "bearer  abc " is trimmed, its first seven characters match whatever
// their case, and the rest is trimmed to "abc".
QString bearerOf(const QHttpServerRequest& request)
{
    const auto authorization = header(request, "Authorization");
    if (!authorization)
        return {};
    const QByteArray value = authorization->trimmed();
    // The value is already trimmed, so a lone "Bearer" has six characters and counts as no token.
    if (value.size() < 7 || value.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0)
        return {};
    return QString::fromUtf8(value.mid(7).trimmed());
}

void send(QHttpServerResponder& responder, int status, const QByteArray& body,
          const QByteArray& contentType = "application/json",
          const std::optional<QByteArray>& location = std::nullopt)
{
    // The responder needs the status line, the headers and the body in this order. The cast lets
    // through forced codes that have no name in the enum.
    responder.writeStatusLine(static_cast<Status>(status));
    responder.writeHeader("Content-Type", contentType);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    if (location)
        responder.writeHeader("Location", *location);
    responder.writeBody(body);
}

void sendJson(QHttpServerResponder& responder, int status, const QJsonObject& object)
{
    send(responder, status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void sendError(QHttpServerResponder& responder, int status, const QString& message)
{
    sendJson(responder, status, QJsonObject{{QStringLiteral("error"), message}});
}

// A JSON object body; an empty body counts as {}.
std::optional<QJsonObject> bodyObject(const QHttpServerRequest& request)
{
    const QByteArray body = request.body();
    // Lets callers leave the body out when all its fields are optional, as with revoke.
    if (body.trimmed().isEmpty())
        return QJsonObject{};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Valid JSON that isn't an object, such as [] or 5, is refused like broken JSON.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

// Nothing is returned for unknown words, which are case-sensitive, and for values that are neither
// text nor number. The control handlers turn that into a 400.
std::optional<FakeOutcome> FakeOutcome::fromJson(const QJsonValue& value)
{
    if (value.isString()) {
        const QString text = value.toString();
        if (text == u"auto")
            return FakeOutcome{Kind::automatic, 200};
        if (text == u"hang")
            return FakeOutcome{Kind::hang, 0};
        if (text == u"badbody")
            return FakeOutcome{Kind::badBody, 200};
        if (text == u"redirect")
            return FakeOutcome{Kind::redirect, 302};
        return std::nullopt;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        const int status = static_cast<int>(number);
        // The comparison with the original number refuses fractions: 404.5 becomes 404, which
        // differs. 503 passes unchanged.
        if (status != number || status < 100 || status > 599)
            return std::nullopt;
        return FakeOutcome{Kind::status, status};
    }
    return std::nullopt;
}

// The inverse of fromJson: a forced status goes back to a plain number, the other kinds to their
// words, so the reply can be posted again as it stands.
QJsonValue FakeOutcome::toJson() const
{
    switch (kind) {
    case Kind::automatic: return QStringLiteral("auto");
    case Kind::status: return status;
    case Kind::hang: return QStringLiteral("hang");
    case Kind::badBody: return QStringLiteral("badbody");
    case Kind::redirect: return QStringLiteral("redirect");
    }
    return {};
}

FakeQuarvelService::FakeQuarvelService(QString staticDirectory, QObject* parent)
    : QObject(parent), m_staticDirectory(std::move(staticDirectory)), m_labelTypeRows(sampleLabelTypes())
{
    // No routes: one dispatcher sees every request, so the recorder misses
    // nothing and unknown paths get a JSON 404.
    m_server.setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        // The responder is passed on as an lvalue. It stays here for immediate answers, yet
        // serviceApi can still move it away to hold the request.
        dispatch(request, responder);
    });
}

FakeQuarvelService::~FakeQuarvelService() = default;

quint16 FakeQuarvelService::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

void FakeQuarvelService::dispatch(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    // The path leaves out any query string, so a query doesn't affect which handler is chosen.
    const QString path = request.url().path();
    const auto method = request.method();
    const bool get = method == QHttpServerRequest::Method::Get;
    const bool post = method == QHttpServerRequest::Method::Post;

    if (path == u"/api/lumetra/label-types" || path == u"/api/lumetra/pairing") {
        const auto endpoint = path == u"/api/lumetra/pairing" ? Endpoint::pairing : Endpoint::labelTypes;
        // Recording comes before the method check and the outcome, so refused and held requests
        // appear in the record too. An absent header is stored as null, an empty one as "".
        m_requests.append(QJsonObject{
            {QStringLiteral("method"), QString::fromLatin1(methodName(method))},
            {QStringLiteral("path"), path},
            {QStringLiteral("authorization"), header(request, "Authorization")
                                                  ? QJsonValue(QString::fromUtf8(*header(request, "Authorization")))
                                                  : QJsonValue()},
            {QStringLiteral("accept"), header(request, "Accept")
                                           ? QJsonValue(QString::fromUtf8(*header(request, "Accept")))
                                           : QJsonValue()},
        });
        if (!get)
            return sendError(responder, 405, QStringLiteral("Method not allowed"));
        return serviceApi(endpoint, request, responder);
    }
    if (path == u"/api/test/tokens" && post)
        return issueToken(responder);
    if (path == u"/api/test/grant" && post)
        return makeGrant(request, responder);
    if (path == u"/api/test/revoke" && post)
        return revoke(request, responder);
    if (path == u"/control/outcome" && (post || get))
        return controlOutcome(request, responder);
    if (path == u"/control/release" && post)
        return controlRelease(request, responder);
    if (path == u"/control/requests" && get)
        return send(responder, 200, QJsonDocument(m_requests).toJson(QJsonDocument::Compact));
    if (path == u"/control/requests" && method == QHttpServerRequest::Method::Delete) {
        m_requests = QJsonArray();
        return sendJson(responder, 200, QJsonObject{{QStringLiteral("cleared"), true}});
    }
    // Leftover API paths stop here and are not looked up in the static folder. GET
    // /api/test/tokens gets 405 and /api/other gets 404; under /control/ and /api/test/ even an
    // unknown path gets 405.
    if (path.startsWith(u"/api/") || path.startsWith(u"/control/"))
        return sendError(responder, path.startsWith(u"/control/") || path.startsWith(u"/api/test/") ? 405 : 404,
                         QStringLiteral("Not found or method not allowed"));
    if (!m_staticDirectory.isEmpty() && get)
        return serveStatic(request, responder);
    sendError(responder, 404, QStringLiteral("Not found"));
}

void FakeQuarvelService::serviceApi(Endpoint endpoint, const QHttpServerRequest& request,
                                    QHttpServerResponder& responder)
{
    const FakeOutcome& outcome = endpoint == Endpoint::labelTypes ? m_labelTypesOutcome : m_pairingOutcome;
    // Taken out now because a held request is answered after this call, when the request object is
    // no longer at hand.
    const QString bearer = bearerOf(request);
    if (outcome.kind == FakeOutcome::Kind::hang) {
        // The socket has to be fetched before the responder is moved from. QPointer turns null if
        // the socket is deleted while the request waits.
        QPointer<QTcpSocket> socket = responder.socket();
        m_held.push_back({endpoint, bearer, socket, std::make_unique<QHttpServerResponder>(std::move(responder))});
        return;
    }
    answer(endpoint, outcome, bearer, responder);
}

// Serves both immediate answers and released ones, which is why it takes the bearer token and not
// the request.
void FakeQuarvelService::answer(Endpoint endpoint, const FakeOutcome& outcome, const QString& bearer,
                                QHttpServerResponder& responder)
{
    const auto okBody = [&] {
        return endpoint == Endpoint::labelTypes ? QJsonObject{{QStringLiteral("labelTypes"), m_labelTypeRows}}
                                                : QJsonObject{{QStringLiteral("paired"), true}};
    };
    switch (outcome.kind) {
    case FakeOutcome::Kind::automatic:
        // Checked when the answer is written, so a token revoked while its request was held gets
        // 401 on an automatic release.
        if (isRecognised(bearer))
            return sendJson(responder, 200, okBody());
        return sendError(responder, 401, QStringLiteral("Unknown or revoked pairing token"));
    case FakeOutcome::Kind::status:
        // A forced 200 sends the normal body whatever the token. Any other code, including 201,
        // comes with an error object.
        if (outcome.status == 200)
            return sendJson(responder, 200, okBody());
        return sendError(responder, outcome.status, QStringLiteral("Forced status"));
    case FakeOutcome::Kind::badBody:
        // Well-formed JSON without the expected keys, which tests the client's handling of content
        // and not its parser.
        return sendJson(responder, 200, QJsonObject{{QStringLiteral("nope"), 1}});
    case FakeOutcome::Kind::redirect: {
        // The .invalid ending is reserved and doesn't resolve, so a client that follows the
        // redirect won't reach a real host.
        const QByteArray target = endpoint == Endpoint::labelTypes
                                      ? "http://example.invalid/api/lumetra/label-types"
                                      : "http://example.invalid/api/lumetra/pairing";
        return send(responder, 302, QByteArray(), "text/plain", target);
    }
    case FakeOutcome::Kind::hang:
        break; // held by the caller, never answered here
    }
}

bool FakeQuarvelService::isRecognised(const QString& token) const
{
    // Revoking leaves a token in m_issued, so both sets have to be consulted.
    return !token.isEmpty() && m_issued.contains(token) && !m_revoked.contains(token);
}

void FakeQuarvelService::issueToken(QHttpServerResponder& responder)
{
    const QString token = PairingMath::newToken();
    m_issued.insert(token);
    // Earlier tokens stay valid; this only changes which one grant and revoke use when the body
    // names none.
    m_lastIssued = token;
    sendJson(responder, 200,
             QJsonObject{{QStringLiteral("token"), token},
                         {QStringLiteral("keyId"),
                          QString::fromLatin1(PairingMath::keyId(PairingMath::tokenHash(token)))}});
}

void FakeQuarvelService::makeGrant(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    const auto body = bodyObject(request);
    if (!body || !body->value(u"nonce").isString())
        return sendError(responder, 400, QStringLiteral("Body must be {\"nonce\": text, \"token\": optional text}"));
    const QJsonValue tokenValue = body->value(u"token");
    // A missing token and an explicit null both select the last issued one. Other types are
    // refused, so a mistake in a test isn't hidden by the default.
    if (!tokenValue.isUndefined() && !tokenValue.isNull() && !tokenValue.isString())
        return sendError(responder, 400, QStringLiteral("\"token\" must be a text"));
    const QString token = tokenValue.isString() ? tokenValue.toString() : m_lastIssued;
    // Reached when nothing has been issued yet, and also when the body gives an empty text.
    if (token.isEmpty())
        return sendError(responder, 409, QStringLiteral("No token issued yet"));
    // A real service never vouches for a revoked pairing.
    if (m_revoked.contains(token))
        return sendError(responder, 401, QStringLiteral("Pairing token revoked"));
    // Grant and key id come from the same hash, so the two values in a reply belong to one token.
    const QByteArray hash = PairingMath::tokenHash(token);
    sendJson(responder, 200,
             QJsonObject{
                 {QStringLiteral("grant"), QString::fromLatin1(PairingMath::grant(hash, body->value(u"nonce").toString()))},
                 {QStringLiteral("keyId"), QString::fromLatin1(PairingMath::keyId(hash))}});
}

void FakeQuarvelService::revoke(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    const auto body = bodyObject(request);
    // Unlike makeGrant, an explicit null is refused here; only a missing key selects the last
    // issued token.
    const QJsonValue tokenValue = body ? body->value(u"token") : QJsonValue();
    if (!body || (!tokenValue.isUndefined() && !tokenValue.isString()))
        return sendError(responder, 400, QStringLiteral("Body must be {\"token\": text}"));
    const QString token = tokenValue.isString() ? tokenValue.toString() : m_lastIssued;
    // Also covers a call before any token exists, because the empty default isn't in the set.
    // Revoking the same token twice succeeds both times.
    if (!m_issued.contains(token))
        return sendError(responder, 404, QStringLiteral("Unknown pairing token"));
    m_revoked.insert(token);
    sendJson(responder, 200,
             QJsonObject{{QStringLiteral("revoked"), true},
                         {QStringLiteral("keyId"),
                          QString::fromLatin1(PairingMath::keyId(PairingMath::tokenHash(token)))}});
}

// GET skips the update and reports the current outcomes, while POST reports them after the change.
// Requests already held are not affected; they wait for controlRelease.
void FakeQuarvelService::controlOutcome(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    if (request.method() == QHttpServerRequest::Method::Post) {
        const auto body = bodyObject(request);
        if (!body)
            return sendError(responder, 400, QStringLiteral("Body must be a JSON object"));
        // Starting from the current values keeps an endpoint the body doesn't mention. After
        // parsing, an empty optional can only mean a bad value.
        std::optional<FakeOutcome> labelTypes = m_labelTypesOutcome;
        std::optional<FakeOutcome> pairing = m_pairingOutcome;
        if (body->contains(u"labelTypes"))
            labelTypes = FakeOutcome::fromJson(body->value(u"labelTypes"));
        if (body->contains(u"pairing"))
            pairing = FakeOutcome::fromJson(body->value(u"pairing"));
        if (!labelTypes || !pairing)
            return sendError(responder, 400,
                             QStringLiteral("An outcome is \"auto\", a status 100-599, \"hang\", \"badbody\" or "
                                            "\"redirect\""));
        const QJsonValue rows = body->value(u"labelTypeRows");
        if (!rows.isUndefined() && !rows.isArray())
            return sendError(responder, 400, QStringLiteral("\"labelTypeRows\" must be an array"));
        // Assigned only once every field has passed its check, so a 400 leaves the earlier
        // settings whole.
        m_labelTypesOutcome = *labelTypes;
        m_pairingOutcome = *pairing;
        // An empty array is accepted and makes the service offer no label types; a missing key
        // keeps the current rows.
        if (rows.isArray())
            m_labelTypeRows = rows.toArray();
    }
    sendJson(responder, 200,
             QJsonObject{{QStringLiteral("labelTypes"), m_labelTypesOutcome.toJson()},
                         {QStringLiteral("pairing"), m_pairingOutcome.toJson()}});
}

void FakeQuarvelService::controlRelease(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    const auto body = bodyObject(request);
    const auto outcome = body ? FakeOutcome::fromJson(body->value(u"outcome")) : std::nullopt;
    // A missing outcome fails to parse and ends here too. Hang is refused because answer() writes
    // nothing for it, and the requests would leave the list without a reply.
    if (!outcome || outcome->kind == FakeOutcome::Kind::hang)
        return sendError(responder, 400, QStringLiteral("Body must be {\"outcome\": an outcome other than hang}"));
    int released = 0;
    // The list is taken over whole, and the clear gives the moved-from vector a known empty state.
    // The responders are destroyed when this local list goes out of scope.
    auto held = std::move(m_held);
    m_held.clear();
    for (auto& request : held) {
        // The client may have given up and closed meanwhile.
        if (!request.socket || request.socket->state() != QAbstractSocket::ConnectedState)
            continue;
        answer(request.endpoint, *outcome, request.bearer, *request.responder);
        // Counts only requests that were answered: with three held and one client gone, the reply
        // says 2.
        ++released;
    }
    sendJson(responder, 200, QJsonObject{{QStringLiteral("released"), released}});
}

// Maps the URL path to a file below the static folder. For "/", the folder itself is found first
// and then replaced by its index.html.
void FakeQuarvelService::serveStatic(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    const QString root = QFileInfo(m_staticDirectory).canonicalFilePath();
    const QString relative = QDir::cleanPath(request.url().path());
    // The canonical path has links and ".." resolved and is empty for a missing file, so the
    // prefix test below compares real locations. The slash added there matters: with the root
    // /srv/web, a file in /srv/web2 would otherwise match.
    QString file = QFileInfo(root + relative).canonicalFilePath();
    if (!file.isEmpty() && QFileInfo(file).isDir())
        file = QFileInfo(file + QStringLiteral("/index.html")).canonicalFilePath();
    // Only files inside the folder, whatever the path says.
    if (root.isEmpty() || file.isEmpty() || !file.startsWith(root + u'/') || !QFileInfo(file).isFile())
        return sendError(responder, 404, QStringLiteral("Not found"));
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return sendError(responder, 403, QStringLiteral("Not readable"));
    // The type comes from the file name alone, without reading the content.
    QByteArray type = QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension).name().toLatin1();
    // Text types are labelled UTF-8, so text/html becomes "text/html; charset=utf-8", while
    // image/png stays as it is.
    if (type.startsWith("text/") || type == "application/javascript" || type == "application/json")
        type += "; charset=utf-8";
    // The whole file is read into memory, which gives send() the size for Content-Length.
    send(responder, 200, source.readAll(), type);
}
