/*
 * Turns either kind of fetch failure into display text: own errors are worded here, transport
 * errors keep the text they carry.
 */
#include "fetch_error.h"

QString FetchError::description() const
{
    // There is no default case, so a compiler can warn when a new Kind lacks a text.
    switch (m_kind) {
    case Kind::http:
        // The only text that uses m_status: 503 gives "Server returned HTTP 503."
        return QStringLiteral("Server returned HTTP %1.").arg(m_status);
    case Kind::noToken:
        return QStringLiteral("Pair this Mac with Quarvel first.");
    case Kind::invalidUrl:
        return QStringLiteral("Configured Quarvel URL is not a valid URL.");
    case Kind::insecureUrl:
        return QStringLiteral("Quarvel URL must use https:// (only localhost may use http).");
    case Kind::unauthorized:
        return QStringLiteral(
            "Quarvel no longer recognises this Mac's pairing. Unpair it in Settings, then pair it again.");
    case Kind::decode:
        return QStringLiteral("Server response didn't match the expected shape.");
    }
    return {};
}

QString describe(const FetchFailure& failure)
{
    if (const auto* error = std::get_if<FetchError>(&failure))
        return error->description();
    return std::get<TransportError>(failure).description;
}
