/*
 * Holds the router's table against a second one written out by hand, then sends requests for each
 * row. The first test compares the two tables field by field and by index, so the order of rows
 * counts as well. The second goes through the router itself and looks mainly at status codes,
 * which show whether a request was stopped by its path, its credential or its size. Both work with
 * the token and the browser pass that the fixture prepares.
 */
#include "endpoint_fixture.h"

#include "connect_proof.h"
#include "connection.h"

#include <set>

namespace {
using namespace Qt::StringLiterals;

// Every route, as a caller meets it. A new route is one more row here: the
// first test fails until it has one.
struct RouteCase {
    const char16_t* method;
    const char16_t* path;
    Credential credential;
    // Rows below Connection::maxBuffered have their limit probed by the second test; rows equal to
    // it skip that probe.
    qsizetype bodyLimit;
};
const RouteCase kRoutes[] = {
    {u"GET", u"/status", Credential::none, Connection::maxBuffered},
    {u"GET", u"/printers", Credential::pairingToken, Connection::maxBuffered},
    {u"GET", u"/mappings", Credential::pairingToken, Connection::maxBuffered},
    {u"POST", u"/mappings", Credential::pairingToken, Connection::maxBuffered},
    {u"POST", u"/print", Credential::printPass, Connection::maxBuffered},
    {u"POST", u"/test-print", Credential::pairingToken, Connection::maxBuffered},
    {u"GET", u"/jobs/", Credential::printPass, Connection::maxBuffered},
    {u"GET", u"/pair-init", Credential::none, PairingEndpoints::maxBodyBytes},
    {u"POST", u"/pair-finalize", Credential::none, PairingEndpoints::maxBodyBytes},
    {u"GET", u"/connect-init", Credential::none, PairingEndpoints::maxBodyBytes},
    {u"POST", u"/connect", Credential::none, PairingEndpoints::maxBodyBytes},
};

class RouteTable : public EndpointFixture {
protected:
    // The token is stored first because issuePass receives only the nonce and the grant, not the
    // token. The grant is computed over the same nonce, so both calls must be given one value.
    RouteTable()
    {
        security.storeToken(token);
        const QString nonce = u"n"_s;
        pass = std::get<QString>(security.issuePass(nonce, ConnectProof::grant(ConnectProof::tokenHash(token), nonce)));
    }
    // Completes a path that ends in a slash with a job id, so "/jobs/" becomes "/jobs/job-1";
    // other paths come back unchanged.
    static QString pathOf(const RouteCase& c)
    {
        const QString path = QString::fromUtf16(c.path);
        return path.endsWith(u'/') ? path + u"job-1"_s : path;
    }
    QString pass;
};

TEST_F(RouteTable, EachRowIsTheOneItsCallersMeet)
{
    const std::vector<Route>& routes = routed.router.routes();
    // Fatal on purpose: the loop indexes kRoutes by the router's size and would read past its end
    // if the router had more rows.
    ASSERT_EQ(routes.size(), std::size(kRoutes));
    for (size_t i = 0; i < routes.size(); ++i) {
        SCOPED_TRACE(QString::fromUtf16(kRoutes[i].path).toStdString());
        EXPECT_EQ(routes[i].method, QStringView(kRoutes[i].method));
        EXPECT_EQ(routes[i].path, QStringView(kRoutes[i].path));
        EXPECT_EQ(routes[i].credential, kRoutes[i].credential);
        EXPECT_EQ(routes[i].bodyLimit, kRoutes[i].bodyLimit);
    }
    // The methods browsers are told of are the table's.
    EXPECT_EQ(routed.router.methods(), u"GET, POST, OPTIONS");
    // OPTIONS has no row of its own in the table, yet the router answers it.
    const HttpResponse preflight = answer(request(u"OPTIONS"_s, u"/print"_s));
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.headers.at(u"Access-Control-Allow-Methods"_s), u"GET, POST, OPTIONS");
}

TEST_F(RouteTable, CredentialsMethodsAndBodyLimitsAreCheckedBeforeAnyHandler)
{
    // Collects the pairs that do exist, because /mappings is served for both GET and POST and its
    // other method must not be expected to give 404.
    std::set<std::pair<QString, QString>> known;
    for (const RouteCase& c : kRoutes)
        known.insert({QString::fromUtf16(c.method), pathOf(c)});

    for (const RouteCase& c : kRoutes) {
        const QString method = QString::fromUtf16(c.method);
        const QString path = pathOf(c);
        SCOPED_TRACE((method + u' ' + path).toStdString());

        // The other method, a query and a trailing slash are other routes.
        const QString other = method == u"GET" ? u"POST"_s : u"GET"_s;
        if (!known.contains({other, path})) {
            EXPECT_EQ(answer(request(other, path)).status, 404);
        }
        EXPECT_EQ(answer(request(u"DELETE"_s, path)).status, 404);
        // A job path is left out because it is matched by its prefix, and the added query would
        // still come after "/jobs/".
        if (!path.startsWith(u"/jobs/")) {
            EXPECT_EQ(answer(withBearer(request(method, path + u"?a=1"_s), token)).status, 404);
        }

        // No credential, and a browser pass where only the token opens it.
        const HttpResponse bare = answer(request(method, path, "{}"));
        // Compares two booleans, so it works both ways: protected routes must answer 401 and open
        // ones must not.
        EXPECT_EQ(bare.status == 401, c.credential != Credential::none) << bare.status;
        if (c.credential == Credential::pairingToken) {
            EXPECT_EQ(answer(withBearer(request(method, path, "{}"), pass)).status, 401);
        }
        if (c.credential == Credential::printPass) {
            // Shows only that the pass is accepted; the handler may still refuse the body "{}" for
            // its own reasons.
            EXPECT_NE(answer(withBearer(request(method, path, "{}"), pass)).status, 401);
        }

        // One byte past the limit is refused before it is decoded; at the
        // limit the route's own answer comes.
        if (c.bodyLimit < Connection::maxBuffered) {
            // Spaces are no valid JSON, so a body of exactly the limit may well be refused, just
            // not with 413. With a limit of N, N + 1 bytes give 413 and N bytes give something
            // else.
            const HttpResponse over = answer(withBearer(request(method, path, QByteArray(c.bodyLimit + 1, ' ')), token));
            EXPECT_EQ(over.status, 413);
            EXPECT_EQ(errorOf(over), u"Request body too large");
            EXPECT_NE(answer(withBearer(request(method, path, QByteArray(c.bodyLimit, ' ')), token)).status, 413);
        }
    }
}

} // namespace
