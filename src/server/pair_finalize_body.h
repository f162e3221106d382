#pragma once

#include "body_refusal.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <variant>

// The body of POST "/pair-finalize": { nonce, token }, both strings.
struct PairFinalizeBody {
    QString nonce;
    QString token; // as sent; its shape is checked after the nonce

    friend bool operator==(const PairFinalizeBody&, const PairFinalizeBody&) = default;
    QJsonObject toJson() const;
    static std::optional<PairFinalizeBody> fromJson(const QJsonObject& object);
    // 400 "Invalid body — expected { nonce, token }.".
    static std::variant<PairFinalizeBody, BodyRefusal> decode(const QByteArray& body);
};
