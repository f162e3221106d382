#pragma once

#include "body_refusal.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <variant>

// The body of POST "/connect": { nonce, grant }, both strings.
struct ConnectBody {
    QString nonce;
    QString grant;

    friend bool operator==(const ConnectBody&, const ConnectBody&) = default;
    QJsonObject toJson() const;
    static std::optional<ConnectBody> fromJson(const QJsonObject& object);
    // 400 "Invalid body — expected { nonce, grant }.".
    static std::variant<ConnectBody, BodyRefusal> decode(const QByteArray& body);
};
