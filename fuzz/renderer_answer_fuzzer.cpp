// Feeds arbitrary bytes, as a compromised renderer's answers, to the
// agent's decoder of them: message heads, then hello, facts and failure
// payloads, and drawings for label printers. Nothing it takes claims more than was sent, facts stay within
// the measured-page limit, and what decodes encodes back to the same value.

#include "fuzz_check.h"
#include "renderer_wire.h"

#include <cstdint>
#include <cstring>

namespace {

void decodeOne(RendererWire::Kind kind, const QByteArray& payload)
{
    using namespace RendererWire;
    switch (kind) {
    case Kind::hello:
        if (const auto hello = decodeHello(payload)) {
            const auto again = decodeHello(encode(*hello));
            check(again && again->filtered == hello->filtered && again->note == hello->note
                      && again->confined == hello->confined && again->filesNote == hello->filesNote,
                  "a hello does not survive encoding");
        }
        break;
    case Kind::facts:
        if (const auto facts = decodeFacts(payload)) {
            check(facts->pageCount >= 0, "a negative page count");
            check(facts->pageSizes.size() <= maxPagesMeasured, "more page sizes than are measured");
            const auto again = decodeFacts(encode(*facts));
            check(again && again->opened == facts->opened && again->pageCount == facts->pageCount
                      && again->pageSizes.size() == facts->pageSizes.size(),
                  "facts do not survive encoding");
        }
        break;
    case Kind::failed:
        if (const auto failure = decodeFailure(payload))
            check(decodeFailure(encode(*failure)) == failure, "a failure does not survive encoding");
        break;
    case Kind::drawn:
        // A label printer's drawing: its pages fill the bytes exactly.
        if (const auto bitmap = decodeBitmap(payload)) {
            check(bitmap->bits.size() == bitmap->bytesPerPage() * bitmap->pageCount,
                  "a bitmap's bits do not fill its pages");
            const auto again = decodeBitmap(encode(*bitmap));
            check(again && again->bits == bitmap->bits && again->widthDots == bitmap->widthDots,
                  "a bitmap does not survive encoding");
        }
        break;
    case Kind::open:
    case Kind::draw:
    case Kind::textPage:
    case Kind::bitmap:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A stream of messages, as the renderer's socket carries them.
    size_t at = 0;
    while (size - at >= size_t(RendererWire::headerBytes)) {
        char head[RendererWire::headerBytes];
        std::memcpy(head, data + at, sizeof head);
        at += sizeof head;
        const auto header = RendererWire::parseHeader(head);
        if (!header)
            break;
        check(header->length >= 0, "a negative length");
        if (quint64(header->length) > size - at)
            break; // the agent waits for bytes that never come, up to its deadline
        const QByteArray payload(reinterpret_cast<const char*>(data + at), qsizetype(header->length));
        at += size_t(header->length);
        decodeOne(header->kind, payload);
    }
    return 0;
}
