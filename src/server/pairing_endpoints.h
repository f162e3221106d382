#pragma once

#include "clock.h"
#include "connect_body.h"
#include "http_response.h"
#include "pair_finalize_body.h"
#include "nonce_pool.h"

#include <QDateTime>
#include <QString>

#include <map>

class SecurityManager;

// GET "/pair-init", POST "/pair-finalize", GET "/connect-init" and
// POST "/connect": pairing the computer once, then handing browsers passes.
// Owns the pending pairing nonces and the connect nonce pool.
class PairingEndpoints {
public:
    static constexpr int pairingNonceSeconds = 300;
    static constexpr int maxPendingPairingNonces = 16;
    static constexpr std::chrono::seconds connectNonceTtl{60};
    static constexpr int connectNonceCapacity = 32;
    // Pairing bodies are a few hundred bytes: the route table answers a
    // larger one 413 before any parsing, whichever of the four it is sent to.
    static constexpr qsizetype maxBodyBytes = 65536;

    PairingEndpoints(SecurityManager& security, const Clock& clock);

    using Origin = std::optional<QString>;
    HttpResponse handlePairInit(const Origin& origin);
    HttpResponse handlePairFinalize(const PairFinalizeBody& body, const Origin& origin);
    HttpResponse handleConnectInit(const Origin& origin);
    HttpResponse handleConnect(const ConnectBody& body, const Origin& origin);

private:
    void sweepExpiredPairingNonces(const QDateTime& now);

    SecurityManager& m_security;
    const Clock& m_clock;
    std::map<QString, QDateTime> m_pendingPairingNonces; // nonce -> wall-clock expiry
    NoncePool m_connectNonces;
};
