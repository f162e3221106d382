/*
 * Runs two exchanges, each an init call that hands out a nonce and a second call that must bring
 * it back. Pairing ends with a token stored in the SecurityManager; connecting needs that token to
 * be there already and ends with a pass for the caller. Pairing nonces sit in a map from nonce to
 * expiry and follow the wall clock, while connect nonces have their own store and follow the
 * monotonic clock.
 */
#include "pairing_endpoints.h"

#include "app_info.h"
#include "connect_proof.h"
#include "pairing_token.h"
#include "security_manager.h"

#include <algorithm>

namespace {
HttpResponse error(int status, const QString& message, const std::optional<QString>& origin)
{
    return HttpResponse::json(QJsonObject{{QStringLiteral("error"), message}}, status, origin);
}

const QString notPairedMessage = QStringLiteral("This Mac isn't paired with Quarvel.");
} // namespace

PairingEndpoints::PairingEndpoints(SecurityManager& security, const Clock& clock)
    : m_security(security)
    , m_clock(clock)
    , m_connectNonces(connectNonceTtl, connectNonceCapacity)
{
}

void PairingEndpoints::sweepExpiredPairingNonces(const QDateTime& now)
{
    // A nonce whose expiry equals `now` is already expired, the same test that handlePairFinalize
    // applies.
    std::erase_if(m_pendingPairingNonces, [&now](const auto& entry) { return !(entry.second > now); });
}

HttpResponse PairingEndpoints::handlePairInit(const Origin& origin)
{
    const QDateTime now = m_clock.wallNow();
    sweepExpiredPairingNonces(now);
    // Runs after the sweep, so a live nonce is dropped only when live ones alone fill the map. The
    // one closest to expiry goes first, and the loop stops one below the maximum to leave room for
    // the new nonce.
    while (m_pendingPairingNonces.size() >= size_t(maxPendingPairingNonces)) {
        const auto earliest = std::min_element(m_pendingPairingNonces.begin(), m_pendingPairingNonces.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
        m_pendingPairingNonces.erase(earliest);
    }
    const QString nonce = ConnectProof::randomHex(32);
    m_pendingPairingNonces[nonce] = now.addSecs(pairingNonceSeconds);
    return HttpResponse::json(
        QJsonObject{
            {QStringLiteral("nonce"), nonce},
            {QStringLiteral("expiresIn"), pairingNonceSeconds},
            {QStringLiteral("appName"), QString::fromUtf16(AppInfo::appName)},
            {QStringLiteral("version"), AppInfo::version()},
            {QStringLiteral("browserConnect"), 1},
        },
        200, origin);
}

HttpResponse PairingEndpoints::handlePairFinalize(const PairFinalizeBody& body, const Origin& origin)
{
    const QDateTime now = m_clock.wallNow();
    sweepExpiredPairingNonces(now);
    const auto pending = m_pendingPairingNonces.find(body.nonce);
    if (pending == m_pendingPairingNonces.end() || !(pending->second > now))
        return error(400, QStringLiteral("Pairing nonce expired or unknown."), origin);
    // Spent before the token is looked at: a token of the wrong shape uses up the nonce too, and
    // the caller has to begin again with handlePairInit.
    m_pendingPairingNonces.erase(pending);

    const QString token = body.token.trimmed();
    if (!PairingToken::isAcceptedFromService(token))
        return error(400, QStringLiteral("Pairing token has the wrong shape."), origin);

    m_security.storeToken(token);
    return HttpResponse::json(QJsonObject{{QStringLiteral("ok"), true}}, 200, origin);
}

HttpResponse PairingEndpoints::handleConnectInit(const Origin& origin)
{
    // Unlike handlePairInit, this refuses a request without an origin as well as one whose origin
    // is not allowed.
    if (!origin || !HttpResponse::isAllowedOrigin(*origin))
        return error(403, QStringLiteral("Connect codes are only issued to Quarvel."), origin);
    if (!m_security.hasToken())
        return error(409, notPairedMessage, origin);
    // Issued and consumed on the same monotonic clock, so setting the system time neither shortens
    // nor extends a nonce's life.
    const QString nonce = m_connectNonces.issue(m_clock.monotonicNow());
    return HttpResponse::json(
        QJsonObject{
            {QStringLiteral("nonce"), nonce},
            {QStringLiteral("expiresIn"), qint64(connectNonceTtl.count())},
        },
        200, origin);
}

HttpResponse PairingEndpoints::handleConnect(const ConnectBody& body, const Origin& origin)
{
    // Comes before the nonce is consumed, so an unpaired agent answers 409 without spending it.
    if (!m_security.hasToken())
        return error(409, notPairedMessage, origin);
    if (!m_connectNonces.consume(body.nonce, m_clock.monotonicNow()))
        return error(400, QStringLiteral("Connect code expired or unknown."), origin);

    const auto outcome = m_security.issuePass(body.nonce, body.grant);
    // The outcome holds either a refusal or the pass. Both cases return, which the
    // std::get<QString> below relies on: a new PassRefusal value without a case here would reach
    // it and throw.
    if (const auto* refusal = std::get_if<PassRefusal>(&outcome)) {
        switch (*refusal) {
        // Still handled after the hasToken() check above, because issuePass reports the missing
        // pairing on its own.
        case PassRefusal::notPaired:
            return error(409, notPairedMessage, origin);
        case PassRefusal::grantMismatch:
            return error(403, QStringLiteral("Quarvel didn't vouch for this browser with this Mac's pairing."), origin);
        }
    }
    return HttpResponse::json(
        QJsonObject{
            {QStringLiteral("ok"), true},
            {QStringLiteral("token"), std::get<QString>(outcome)},
            {QStringLiteral("expiresIn"), 3600},
        },
        200, origin);
}
