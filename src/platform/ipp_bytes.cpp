/*
 * Converts IPP messages to and from bytes by running libcups's state machine over memory callbacks
 * until it reports DATA (attributes done) or ERROR.
 */
#include "ipp_bytes.h"

#include <algorithm>
#include <cstring>

QByteArray ippBytes(ipp_t* message)
{
    QByteArray bytes;
    // Writing starts at the header only from the idle state; a message already read or written
    // would still be in DATA.
    ippSetState(message, IPP_STATE_IDLE);
    ipp_state_t state;
    do {
        state = ippWriteIO(
            &bytes,
            [](void* sink, ipp_uchar_t* data, size_t size) -> ssize_t {
                static_cast<QByteArray*>(sink)->append(reinterpret_cast<const char*>(data), qsizetype(size));
                return ssize_t(size);
            },
            1, nullptr, message);
    } while (state != IPP_STATE_DATA && state != IPP_STATE_ERROR);
    ippSetState(message, IPP_STATE_IDLE);
    return state == IPP_STATE_DATA ? bytes : QByteArray();
}

ipp_t* ippFromBytes(const QByteArray& bytes)
{
    struct Source {
        const QByteArray& bytes;
        qsizetype at = 0;
    } source{bytes};
    ipp_t* message = ippNew();
    ipp_state_t state;
    do {
        state = ippReadIO(
            &source,
            [](void* from, ipp_uchar_t* data, size_t size) -> ssize_t {
                auto* source = static_cast<Source*>(from);
                // At the end of the bytes this gives 0, which libcups takes as a failed read, so
                // truncated input ends in ERROR instead of looping.
                const qsizetype n = std::min(qsizetype(size), source->bytes.size() - source->at);
                std::memcpy(data, source->bytes.constData() + source->at, size_t(n));
                source->at += n;
                return ssize_t(n);
            },
            1, nullptr, message);
    } while (state != IPP_STATE_DATA && state != IPP_STATE_ERROR);
    if (state != IPP_STATE_DATA) {
        ippDelete(message);
        return nullptr;
    }
    return message;
}
