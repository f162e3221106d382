#pragma once

#include <QString>

// Why a request body was not taken: the status and the exact error text of
// the answer.
struct BodyRefusal {
    int status = 400;
    QString message;

    friend bool operator==(const BodyRefusal&, const BodyRefusal&) = default;
};
