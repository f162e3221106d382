#pragma once

#include <cups/ipp.h>

#include <QByteArray>

// IPP messages to and from bytes, for requests sent and answers read
// without libcups's HTTP layer.

// `message` as bytes; empty when it cannot be written.
QByteArray ippBytes(ipp_t* message);
// The IPP message in `bytes`, for the caller to free; none when they are
// not one whole message.
ipp_t* ippFromBytes(const QByteArray& bytes);
