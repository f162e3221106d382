/*
 * Drives pairing and browser connect through the route table. Both are exchanges of two steps: a
 * GET hands out a nonce, and a POST spends it together with a token or a grant. Pairing stores the
 * token; connecting needs a stored token and gives a pass that is accepted for printing. The steps
 * meet in the security manager and the test's clock, and the tests pin the order of the refusals
 * as well as their texts.
 */
#include "endpoint_fixture.h"

#include "connect_proof.h"
#include "pairing_endpoints.h"

#include <QFile>
#include <QRegularExpression>

namespace {
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// A GET with no body, from `origin`.
HttpRequest get(const QString& path, const std::optional<QString>& origin)
{
    std::map<QString, QString> headers;
    // Without an origin the header is left out, not sent empty, so the two cases stay distinct.
    if (origin)
        headers[u"origin"_s] = *origin;
    return HttpRequest{u"GET"_s, path, headers, {}};
}

// The helpers run one step each, so a test can keep a nonce and move the clock or change the
// pairing before spending it.
class PairingEndpointsTest : public EndpointFixture {
protected:
    HttpResponse handlePairInit(const std::optional<QString>& origin)
    {
        return answer(get(u"/pair-init"_s, origin));
    }
    HttpResponse handleConnectInit(const std::optional<QString>& origin)
    {
        return answer(get(u"/connect-init"_s, origin));
    }

    QString pairInit()
    {
        const HttpResponse r = handlePairInit(std::nullopt);
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(r.status, 200);
        return json(r).value(u"nonce").toString();
    }
    HttpResponse finalize(const QString& nonce, const QString& tokenText)
    {
        // QJsonDocument escapes line breaks and control characters, so they reach the endpoint as
        // part of the token and not as broken JSON.
        const QJsonObject body{{QStringLiteral("nonce"), nonce}, {QStringLiteral("token"), tokenText}};
        return answer(request(u"POST"_s, u"/pair-finalize"_s, QJsonDocument(body).toJson()));
    }
    // Needs a stored token: unpaired, the endpoint answers 409 and the check here fails.
    QString connectInit()
    {
        const HttpResponse r = handleConnectInit(u"http://localhost:5173"_s);
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return json(r).value(u"nonce").toString();
    }
    HttpResponse connect(const QString& nonce, const QString& grant)
    {
        const QJsonObject body{{QStringLiteral("nonce"), nonce}, {QStringLiteral("grant"), grant}};
        return answer(request(u"POST"_s, u"/connect"_s, QJsonDocument(body).toJson()));
    }
    // The grant is derived from the fixture's token and this one nonce, so it only fits while that
    // token is the stored one.
    QString grantFor(const QString& nonce) const { return ConnectProof::grant(ConnectProof::tokenHash(token), nonce); }
};

TEST_F(PairingEndpointsTest, PairInitHandsOutANonceToAnyCaller)
{
    for (const auto& origin : {std::optional<QString>(), std::optional(u"https://evil.example"_s)}) {
        const HttpResponse r = handlePairInit(origin);
        ASSERT_EQ(r.status, 200);
        const QJsonObject body = json(r);
        EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{64}$"_s).match(body.value(u"nonce").toString()).hasMatch());
        EXPECT_EQ(body.value(u"expiresIn").toInt(), 300);
        EXPECT_EQ(body.value(u"appName").toString(), u"Quarvel Lumetra");
        EXPECT_EQ(body.value(u"browserConnect").toInt(), 1);
        // Without this header a browser keeps the answer from a page of another origin, though the
        // request itself is answered.
        EXPECT_FALSE(r.headers.contains(u"Access-Control-Allow-Origin"_s));
    }
}

TEST_F(PairingEndpointsTest, FinalizeStoresTheTrimmedTokenOnce)
{
    const QString nonce = pairInit();
    // Spaces and line breaks at the ends are trimmed before the shape is judged; the same line
    // break inside a token is refused.
    const HttpResponse r = finalize(nonce, u"  "_s + token + u"\n"_s);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, QByteArray(R"({"ok":true})"));
    EXPECT_EQ(security.readToken(), token);
    EXPECT_TRUE(security.hasToken());
    // The token is still good, so the refusal comes from the nonce, which the first call spent.
    EXPECT_EQ(errorOf(finalize(nonce, token)), u"Pairing nonce expired or unknown.");
}

TEST_F(PairingEndpointsTest, FinalizeRefusals)
{
    const QString shortToken(31, QLatin1Char('a'));
    const QString spaced = QString(20, QLatin1Char('a')) + u" "_s + QString(20, QLatin1Char('b'));
    struct Case {
        const char* label;
        QByteArray body;
        QString message;
    };
    const QString nonce = pairInit();
    // The rows show the order of checks. The nonce "n" was never issued, yet a missing token gets
    // the body message first; and the one-letter token "t" gets the nonce message, so the nonce is
    // judged before the token's shape.
    const Case cases[] = {
        {"empty body", "", u"Invalid body \u2014 expected { nonce, token }."_s},
        {"not JSON", "nonce=1", u"Invalid body \u2014 expected { nonce, token }."_s},
        {"token missing", R"({"nonce":"n"})", u"Invalid body \u2014 expected { nonce, token }."_s},
        {"token a number", R"({"nonce":"n","token":5})", u"Invalid body \u2014 expected { nonce, token }."_s},
        {"unknown nonce", R"({"nonce":"n","token":"t"})", u"Pairing nonce expired or unknown."_s},
    };
    for (const auto& c : cases) {
        const HttpResponse r = answer(request(u"POST"_s, u"/pair-finalize"_s, c.body));
        EXPECT_EQ(r.status, 400) << c.label;
        EXPECT_EQ(errorOf(r), c.message) << c.label;
    }
    // A refused shape uses the nonce up.
    EXPECT_EQ(errorOf(finalize(nonce, shortToken)), u"Pairing token has the wrong shape.");
    // More than 1,024 bytes is the wrong shape whatever the character count:
    // 32 letters carrying 500 combining marks each, and 1,025 letters.
    QString marked;
    // U+0301 is two bytes in UTF-8, so this makes 32 * (1 + 1000) = 32,032 bytes that read as 32
    // characters.
    for (int i = 0; i < 32; ++i)
        marked += u"a"_s + QString(500, QChar(0x0301));
    for (const QString& huge : {marked, QString(1025, QLatin1Char('a'))}) {
        // A new nonce each time, since the refusal before spent its own; an old one would give the
        // nonce message instead.
        EXPECT_EQ(errorOf(finalize(pairInit(), huge)), u"Pairing token has the wrong shape.");
        EXPECT_FALSE(security.hasToken());
    }
    EXPECT_EQ(errorOf(finalize(nonce, token)), u"Pairing nonce expired or unknown.");
    EXPECT_FALSE(security.hasToken());
    // A control character inside is refused; a space inside is the
    // service's to choose (only a user's typing is held to none).
    for (const QChar control : {QChar(u'\n'), QChar(u'\t'), QChar(0x7f), QChar(0x85)}) {
        // The control character sits in the middle, because trimming could remove it at an end and
        // hide the refusal.
        const QString withControl = QString(20, QLatin1Char('a')) + control + QString(20, QLatin1Char('b'));
        EXPECT_EQ(errorOf(finalize(pairInit(), withControl)), u"Pairing token has the wrong shape.")
            << int(control.unicode());
        EXPECT_FALSE(security.hasToken());
    }
    const HttpResponse paired = finalize(pairInit(), spaced);
    EXPECT_EQ(paired.status, 200) << errorOf(paired).toStdString();
    EXPECT_TRUE(security.hasToken());
}

TEST_F(PairingEndpointsTest, PairingNoncesExpireAndTheSeventeenthEvictsTheEarliest)
{
    // One second apart, so the first has the earliest expiry.
    const QString first = pairInit();
    QStringList others;
    // With the first that makes seventeen nonces. The first would live until +300 s, so its
    // refusal at +16 s can only come from eviction.
    for (int i = 0; i < 16; ++i) {
        clock.advance(1s);
        others << pairInit();
    }
    // Now at +16 s; others[k] was issued at +(k+1) s and lives 300 s.
    EXPECT_EQ(errorOf(finalize(first, token)), u"Pairing nonce expired or unknown.");
    // takeFirst() walks the nonces in order of issue: +1 s, +2 s, then +3 s. A successful pairing
    // spends its own nonce and leaves the others usable.
    EXPECT_EQ(finalize(others.takeFirst(), token).status, 200);
    clock.advance(285s); // +301 s: the one issued at +2 s has 1 s left
    EXPECT_EQ(finalize(others.takeFirst(), token).status, 200);
    clock.advance(2s); // +303 s: the one issued at +3 s expired just now
    // At an age of exactly 300 s the nonce already counts as expired; the one before was taken at
    // 299 s.
    EXPECT_EQ(errorOf(finalize(others.takeFirst(), token)), u"Pairing nonce expired or unknown.");
}

TEST_F(PairingEndpointsTest, ASecondPairingReplacesTheTokenAndClearsPassesAndRejection)
{
    ASSERT_EQ(finalize(pairInit(), token).status, 200);
    const QString nonce = connectInit();
    const QString pass = json(connect(nonce, grantFor(nonce))).value(u"token").toString();
    ASSERT_TRUE(security.validatePrintBearer(pass));
    // Set after the connect, since a successful connect clears the flag itself and the second
    // pairing would have nothing to clear.
    security.setPairingRejected(true);

    const QString other = QString(64, QLatin1Char('z'));
    ASSERT_EQ(finalize(pairInit(), other).status, 200);
    EXPECT_EQ(security.readToken(), other);
    EXPECT_FALSE(security.pairingRejected());
    // A pass ends with the pairing it was issued under, even though the clock has not moved.
    EXPECT_FALSE(security.validatePrintBearer(pass));
}

TEST_F(PairingEndpointsTest, ConnectInitNeedsAGrantedOriginAndAPairing)
{
    // The origin is a granted one here, so only the missing pairing can cause the 409.
    EXPECT_EQ(handleConnectInit(u"http://localhost:5173"_s).status, 409);
    EXPECT_EQ(errorOf(handleConnectInit(u"http://localhost:5173"_s)), u"This Mac isn't paired with Quarvel.");
    security.storeToken(token);
    for (const auto& origin : {std::optional<QString>(), std::optional(u"https://evil.example"_s),
                               std::optional(u"http://127.0.0.2"_s)}) {
        const HttpResponse r = handleConnectInit(origin);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(errorOf(r), u"Connect codes are only issued to Quarvel.");
    }
    const HttpResponse ok = handleConnectInit(u"http://localhost:5173"_s);
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(json(ok).value(u"nonce").toString().size(), 64);
    EXPECT_EQ(json(ok).value(u"expiresIn").toInt(), 60);
    // The caller's own origin is echoed, which lets the page that asked read its nonce.
    EXPECT_EQ(ok.headers.at(u"Access-Control-Allow-Origin"_s), u"http://localhost:5173");
}

TEST_F(PairingEndpointsTest, ConnectIssuesAPassForTheRightGrantOnly)
{
    security.storeToken(token);
    const QString nonce = connectInit();
    // Only the letter case differs from the right grant, so the comparison has to be exact.
    const HttpResponse wrong = connect(nonce, grantFor(nonce).toUpper());
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(errorOf(wrong), u"Quarvel didn't vouch for this browser with this Mac's pairing.");
    // The nonce is used up by the refusal.
    EXPECT_EQ(errorOf(connect(nonce, grantFor(nonce))), u"Connect code expired or unknown.");

    const QString fresh = connectInit();
    const HttpResponse ok = connect(fresh, grantFor(fresh));
    ASSERT_EQ(ok.status, 200);
    const QJsonObject body = json(ok);
    EXPECT_TRUE(body.value(u"ok").toBool());
    EXPECT_EQ(body.value(u"expiresIn").toInt(), 3600);
    const QString pass = body.value(u"token").toString();
    EXPECT_EQ(pass.size(), 64);
    EXPECT_TRUE(security.validatePrintBearer(pass));
    // The pass and the pairing token are separate credentials: a pass opens printing but does not
    // count as the token.
    EXPECT_FALSE(security.validateTokenBearer(pass));
}

TEST_F(PairingEndpointsTest, ConnectRefusalsInOrder)
{
    const QString invalid = u"Invalid body \u2014 expected { nonce, grant }."_s;
    // Unpaired: a bad body still gets the body message first.
    EXPECT_EQ(errorOf(answer(request(u"POST"_s, u"/connect"_s, "[]"))), invalid);
    // With a well-formed body the pairing is checked next: the nonce "n" was never issued, yet the
    // answer is 409 and not the expired code.
    EXPECT_EQ(connect(u"n"_s, u"g"_s).status, 409);

    security.storeToken(token);
    EXPECT_EQ(errorOf(answer(request(u"POST"_s, u"/connect"_s, R"({"nonce":"n"})"))), invalid);
    EXPECT_EQ(errorOf(connect(u"never-issued"_s, u"g"_s)), u"Connect code expired or unknown.");

    const QString late = connectInit();
    // A connect nonce lives 60 s and, like a pairing nonce, is expired at exactly that age.
    clock.advance(60s);
    EXPECT_EQ(errorOf(connect(late, grantFor(late))), u"Connect code expired or unknown.");

    // The pairing lives in memory once stored: a file removed behind the
    // agent's back changes nothing until the next start.
    const QString orphan = connectInit();
    QFile::remove(security.tokenPath());
    EXPECT_EQ(connect(orphan, grantFor(orphan)).status, 200);
}

TEST_F(PairingEndpointsTest, AGrantTheServiceSignedClearsARejectedPairing)
{
    security.storeToken(token);
    // Set before the nonce is asked for: a rejected pairing must still get connect codes, or no
    // grant could ever clear the flag.
    security.setPairingRejected(true);
    const QString nonce = connectInit();
    ASSERT_EQ(connect(nonce, grantFor(nonce)).status, 200);
    EXPECT_FALSE(security.pairingRejected());
}
} // namespace

namespace {

TEST_F(PairingEndpointsTest, BodiesOver64KiBAreRefusedBeforeParsing)
{
    // Paired first, so the two connect requests could not be refused for a missing pairing.
    security.storeToken(token);
    // Valid JSON that would otherwise be answered: only its size differs.
    const QString nonce = pairInit();
    // Spaces after a JSON value don't change its meaning. The padding alone fills the limit, so
    // one more byte exceeds it; the last check shortens it by the body's length to land exactly on
    // the limit.
    const QByteArray padding(PairingEndpoints::maxBodyBytes, ' ');
    const QByteArray finalizeBody = QJsonDocument(QJsonObject{{u"nonce"_s, nonce}, {u"token"_s, token}}).toJson();
    struct Case {
        const char* name;
        HttpRequest request;
    };
    const std::vector<Case> cases{
        {"pair-init", request(u"GET"_s, u"/pair-init"_s, padding + "x")},
        {"pair-finalize", request(u"POST"_s, u"/pair-finalize"_s, finalizeBody + padding)},
        {"connect-init", request(u"GET"_s, u"/connect-init"_s, padding + "x", {{u"origin"_s, u"http://localhost:5173"_s}})},
        {"connect", request(u"POST"_s, u"/connect"_s, R"({"nonce":"n","grant":"g"})" + padding)},
    };
    // The size is checked for the GET routes too, and before the nonce: "n" in the connect case
    // would otherwise be answered as unknown.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse r = answer(c.request);
        EXPECT_EQ(r.status, 413);
        EXPECT_EQ(errorOf(r), u"Request body too large");
    }
    // The nonce was not spent: the same body at the limit is taken.
    EXPECT_EQ(answer(request(u"POST"_s, u"/pair-finalize"_s,
                                                   finalizeBody + padding.first(padding.size() - finalizeBody.size())))
                  .status,
              200);
}

TEST_F(PairingEndpointsTest, ATokenWithAControlCharacterInsideIsRefused)
{
    // Cut at 20 and joined again, the token would be whole and accepted, so the character put
    // between is the only reason for the refusal.
    for (const QString& bad : {token.left(20) + u'\n' + token.mid(20), token.left(20) + u'\x7f' + token.mid(20),
                               token.left(20) + u'\x01' + token.mid(20)}) {
        const HttpResponse r = finalize(pairInit(), bad);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(errorOf(r), u"Pairing token has the wrong shape.");
    }
    EXPECT_FALSE(security.hasToken());
}

} // namespace
