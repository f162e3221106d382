#pragma once

#include "clock.h"
#include "http_request.h"
#include "http_response.h"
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
    // Pairing bodies are a few hundred bytes: a larger one is answered 413
    // before any parsing, whichever of the four it is sent to.
    static constexpr qsizetype maxBodyBytes = 65536;

    PairingEndpoints(SecurityManager& security, const Clock& clock);

    HttpResponse handlePairInit(const HttpRequest& request);
    HttpResponse handlePairFinalize(const HttpRequest& request);
    HttpResponse handleConnectInit(const HttpRequest& request);
    HttpResponse handleConnect(const HttpRequest& request);

private:
    void sweepExpiredPairingNonces(const QDateTime& now);

    SecurityManager& m_security;
    const Clock& m_clock;
    std::map<QString, QDateTime> m_pendingPairingNonces; // nonce -> wall-clock expiry
    NoncePool m_connectNonces;
};
