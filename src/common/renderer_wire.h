#pragma once

#include "pdf_text_line.h"

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <limits>
#include <optional>

// The messages between the agent and a PDF renderer process over a stream
// socket. Each is a one-byte kind, an eight-byte little-endian payload
// length and the payload. Per job the agent sends `open` (the PDF), gets
// `facts`, then sends `draw` (the page area) and gets `drawn` or `failed`;
// `textPage` asks for a page of text and gets `drawn` or `failed`;
// `bitmap` instead of `draw` asks for the pages as 1-bit images for a
// label printer and gets `drawn` (a Bitmap) or `failed`.
// A renderer says `hello` once, when it is ready.
namespace RendererWire {

enum class Kind : std::uint8_t {
    hello = 1, open = 2, facts = 3, draw = 4, drawn = 5, textPage = 6, failed = 7, bitmap = 8
};

constexpr int headerBytes = 9;
// A renderer refuses to produce a document larger than this, and the
// agent reads none larger.
constexpr qint64 maxDrawnBytes = 32 * 1024 * 1024;
// Past this the renderer reads no page boxes: the document is refused on
// its count alone.
constexpr int maxPagesMeasured = 500;

// An exit status with which a renderer says it ran out of address space.
constexpr int outOfMemoryExit = 75;

QByteArray header(Kind kind, qint64 length);
struct Header {
    Kind kind;
    qint64 length;
};
// None when the bytes name no known kind or a negative length.
std::optional<Header> parseHeader(const char (&bytes)[headerBytes]);

struct Hello {
    bool filtered = false; // the system-call filter is in place
    QString note;          // why it is not, when it is not
    bool confined = false; // file reads are confined to the font and PDF data folders
    QString filesNote;     // why they are not, when they are not
};
QByteArray encode(const Hello& hello);
std::optional<Hello> decodeHello(const QByteArray& payload);

// What the renderer read of a document: whether it opened, its page count,
// and each page's media box as shown (none for a page it could not read),
// measured only for documents within maxPagesMeasured.
struct Facts {
    bool opened = false;
    int pageCount = 0;
    QList<std::optional<QSizeF>> pageSizes;
};
QByteArray encode(const Facts& facts);
std::optional<Facts> decodeFacts(const QByteArray& payload);

QByteArray encodeSize(QSizeF size);
std::optional<QSizeF> decodeSize(const QByteArray& payload);

// A drawing for a label printer: the page area in points and the printer's
// dots per inch.
struct BitmapRequest {
    QSizeF area;
    int dpi = 203;
};
QByteArray encode(const BitmapRequest& request);
std::optional<BitmapRequest> decodeBitmapRequest(const QByteArray& payload);

// Pages as 1-bit images, all of one size: rows top to bottom, each row's
// dots from the left, the first in the highest bit, padded to whole bytes;
// a set bit is a black dot.
struct Bitmap {
    // A side of at most this many dots (14,400 points at 600 dpi).
    static constexpr int maxDots = 120000;
    int widthDots = 0;
    int heightDots = 0;
    int pageCount = 0;
    QByteArray bits;

    int bytesPerRow() const { return (widthDots + 7) / 8; }
    qint64 bytesPerPage() const { return qint64(bytesPerRow()) * heightDots; }
    // The dots of a page area at `dpi`.
    static int dotsFor(double points, int dpi);
};
QByteArray encode(const Bitmap& bitmap);
// None unless the sizes are in range and the bits fill the pages exactly.
std::optional<Bitmap> decodeBitmap(QByteArray payload);

struct TextPage {
    QSizeF size;
    QList<PdfTextLine> lines;
};
QByteArray encode(const TextPage& page);
std::optional<TextPage> decodeTextPage(const QByteArray& payload);

// Why a renderer could not draw what it was asked to.
enum class Failure : std::uint8_t { drawingFailed = 1, tooLarge = 2, notOpened = 3 };
QByteArray encode(Failure failure);
std::optional<Failure> decodeFailure(const QByteArray& payload);

// A renderer's side of the wire: whole messages read and written on a
// blocking descriptor. False or none when the other end is gone or says
// something that is no message.
bool sendMessage(int fd, Kind kind, const QByteArray& payload);
struct Message {
    Kind kind;
    QByteArray payload;
};
// A message longer than `maxPayload` is not read.
std::optional<Message> receiveMessage(int fd, qint64 maxPayload);

} // namespace RendererWire
