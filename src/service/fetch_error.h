#pragma once

#include <QNetworkReply>
#include <QString>

#include <variant>

// Why a label-type fetch failed, each with the text a user sees.
class FetchError {
public:
    enum class Kind { http, noToken, invalidUrl, insecureUrl, unauthorized, decode };

    static FetchError http(int status) { return FetchError(Kind::http, status); }
    static FetchError noToken() { return FetchError(Kind::noToken); }
    static FetchError invalidUrl() { return FetchError(Kind::invalidUrl); }
    static FetchError insecureUrl() { return FetchError(Kind::insecureUrl); }
    static FetchError unauthorized() { return FetchError(Kind::unauthorized); }
    static FetchError decode() { return FetchError(Kind::decode); }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; } // http only, else 0
    QString description() const;

    bool operator==(const FetchError&) const = default;

private:
    explicit FetchError(Kind kind, int status = 0) : m_kind(kind), m_status(status) {}

    Kind m_kind;
    int m_status;
};

// A failure of the network layer itself (no network, timeout, TLS, refused
// redirect), passed on as Qt reported it.
struct TransportError {
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    QString description; // QNetworkReply::errorString()

    bool operator==(const TransportError&) const = default;
};

using FetchFailure = std::variant<FetchError, TransportError>;

// The text a user sees for either kind of failure.
QString describe(const FetchFailure& failure);
