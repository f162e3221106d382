/*
 * Builds and checks the messages of the renderer channel, and moves them whole over a blocking
 * descriptor. A sender turns a struct into a payload with encode and hands it to sendMessage,
 * which puts the header in front; receiveMessage undoes the framing and returns the kind with the
 * raw payload, for which the caller picks the decoder. Bitmaps and failures are laid out byte by
 * byte, the other structs go through QDataStream. A decoder returns nothing unless the payload has
 * exactly the expected length and passes its checks, and no state outlives a call.
 */
#include "renderer_wire.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace RendererWire {

namespace {

// Both ends must use one version, since it fixes how QDataStream lays out its types; each encoder
// and decoder that uses a stream sets it before the first value.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_4;


// Whole and nothing left over.
bool complete(const QDataStream& stream)
{
    // A failed read leaves the status set, so one check after the last read covers the earlier
    // ones.
    return stream.status() == QDataStream::Ok && stream.atEnd();
}

bool validKind(std::uint8_t kind)
{
    // Relies on the kinds being numbered without gaps from hello to bitmap; a kind added after
    // bitmap is refused until this bound moves.
    return kind >= std::uint8_t(Kind::hello) && kind <= std::uint8_t(Kind::bitmap);
}

bool readAll(int fd, char* data, qint64 length)
{
    while (length > 0) {
        // A stream socket may return fewer bytes than asked, so the loop goes on from where the
        // last read ended, with at most 1 MiB a call.
        const ssize_t got = ::read(fd, data, size_t(std::min<qint64>(length, 1 << 20)));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the stream. Bytes already taken are not put back, so after a failure
        // the descriptor may stand in the middle of a message.
        if (got <= 0)
            return false;
        data += got;
        length -= got;
    }
    return true;
}

bool writeAll(int fd, const char* data, qint64 length)
{
    while (length > 0) {
        const ssize_t sent = ::write(fd, data, size_t(std::min<qint64>(length, 1 << 20)));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        length -= sent;
    }
    return true;
}

} // namespace

bool sendMessage(int fd, Kind kind, const QByteArray& payload)
{
    const QByteArray head = header(kind, payload.size());
    return writeAll(fd, head.constData(), head.size()) && writeAll(fd, payload.constData(), payload.size());
}

std::optional<Message> receiveMessage(int fd, qint64 maxPayload)
{
    char head[headerBytes];
    if (!readAll(fd, head, sizeof head))
        return std::nullopt;
    const auto parsed = parseHeader(head);
    // Checked before the allocation below, so an announced length cannot make this side reserve
    // more than maxPayload.
    if (!parsed || parsed->length > maxPayload)
        return std::nullopt;
    Message message{parsed->kind, QByteArray(qsizetype(parsed->length), Qt::Uninitialized)};
    if (!readAll(fd, message.payload.data(), parsed->length))
        return std::nullopt;
    return message;
}

QByteArray header(Kind kind, qint64 length)
{
    QByteArray bytes(headerBytes, '\0');
    bytes[0] = char(kind);
    // Lowest byte first: a length of 300 (0x12c) is stored as 2c 01 and six zeros.
    for (int i = 0; i < 8; ++i)
        bytes[1 + i] = char((quint64(length) >> (8 * i)) & 0xff);
    return bytes;
}

std::optional<Header> parseHeader(const char (&bytes)[headerBytes])
{
    const auto kind = std::uint8_t(bytes[0]);
    quint64 length = 0;
    for (int i = 0; i < 8; ++i)
        length |= quint64(std::uint8_t(bytes[1 + i])) << (8 * i);
    // A length with the top bit set would turn negative in the cast to qint64.
    if (!validKind(kind) || length > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return Header{Kind(kind), qint64(length)};
}

QByteArray encode(const Hello& hello)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << hello.filtered << hello.note << hello.confined << hello.filesNote;
    return bytes;
}

std::optional<Hello> decodeHello(const QByteArray& payload)
{
    QDataStream in(payload);
    in.setVersion(streamVersion);
    Hello hello;
    in >> hello.filtered >> hello.note >> hello.confined >> hello.filesNote;
    return complete(in) ? std::optional(hello) : std::nullopt;
}

QByteArray encode(const Facts& facts)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << facts.opened << qint32(facts.pageCount) << qint32(facts.pageSizes.size());
    // A page without a size still writes two zeros, so each entry has the same shape and the
    // decoder reads three values whatever the flag says.
    for (const auto& size : facts.pageSizes)
        out << size.has_value() << (size ? size->width() : 0.0) << (size ? size->height() : 0.0);
    return bytes;
}

std::optional<Facts> decodeFacts(const QByteArray& payload)
{
    QDataStream in(payload);
    in.setVersion(streamVersion);
    Facts facts;
    qint32 pageCount = 0;
    qint32 measured = 0;
    in >> facts.opened >> pageCount >> measured;
    // The number of sizes is bounded before the loop that runs on it. pageCount gets no upper
    // bound, because a longer document is still reported by its count.
    if (in.status() != QDataStream::Ok || pageCount < 0 || measured < 0 || measured > maxPagesMeasured)
        return std::nullopt;
    facts.pageCount = pageCount;
    for (qint32 i = 0; i < measured; ++i) {
        bool has = false;
        double width = 0;
        double height = 0;
        in >> has >> width >> height;
        facts.pageSizes.append(has ? std::optional(QSizeF(width, height)) : std::nullopt);
    }
    return complete(in) ? std::optional(facts) : std::nullopt;
}

QByteArray encodeSize(QSizeF size)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << size.width() << size.height();
    return bytes;
}

std::optional<QSizeF> decodeSize(const QByteArray& payload)
{
    QDataStream in(payload);
    in.setVersion(streamVersion);
    double width = 0;
    double height = 0;
    in >> width >> height;
    return complete(in) ? std::optional(QSizeF(width, height)) : std::nullopt;
}

QByteArray encode(const BitmapRequest& request)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << request.area.width() << request.area.height() << qint32(request.dpi);
    return bytes;
}

std::optional<BitmapRequest> decodeBitmapRequest(const QByteArray& payload)
{
    QDataStream in(payload);
    in.setVersion(streamVersion);
    double width = 0;
    double height = 0;
    qint32 dpi = 0;
    in >> width >> height >> dpi;
    // Written as !(width > 0) so that NaN is refused along with zero and negative sizes.
    if (!complete(in) || !(width > 0) || !(height > 0) || dpi < 72 || dpi > 600
        || Bitmap::dotsFor(width, dpi) > Bitmap::maxDots || Bitmap::dotsFor(height, dpi) > Bitmap::maxDots)
        return std::nullopt;
    return BitmapRequest{QSizeF(width, height), dpi};
}

int Bitmap::dotsFor(double points, int dpi)
{
    // 288 points at 203 dpi give 812 dots; the return below rounds to the nearest dot and gives at
    // least one.
    const double dots = points * dpi / 72.0;
    // The negated comparison also catches NaN and keeps huge values out of the int cast; maxDots +
    // 1 is what decodeBitmapRequest then refuses as too large.
    if (!(dots < double(maxDots) + 1))
        return maxDots + 1;
    return std::max(1, int(dots + 0.5));
}

namespace {
constexpr int bitmapHeaderBytes = 12;

void putInt(QByteArray& bytes, int at, qint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((quint32(value) >> (8 * i)) & 0xff);
}

qint32 intAt(const QByteArray& bytes, int at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value |= quint32(std::uint8_t(bytes[at + i])) << (8 * i);
    return qint32(value);
}
} // namespace

QByteArray encode(const Bitmap& bitmap)
{
    QByteArray bytes(bitmapHeaderBytes, '\0');
    putInt(bytes, 0, bitmap.widthDots);
    putInt(bytes, 4, bitmap.heightDots);
    putInt(bytes, 8, bitmap.pageCount);
    bytes += bitmap.bits;
    return bytes;
}

std::optional<Bitmap> decodeBitmap(QByteArray payload)
{
    if (payload.size() < bitmapHeaderBytes)
        return std::nullopt;
    Bitmap bitmap;
    bitmap.widthDots = intAt(payload, 0);
    bitmap.heightDots = intAt(payload, 4);
    bitmap.pageCount = intAt(payload, 8);
    // These ranges come first so that the product below stays far inside qint64: at most 15,000
    // bytes a row, 120,000 rows and 500 pages.
    if (bitmap.widthDots < 1 || bitmap.widthDots > Bitmap::maxDots || bitmap.heightDots < 1
        || bitmap.heightDots > Bitmap::maxDots || bitmap.pageCount < 1 || bitmap.pageCount > maxPagesMeasured)
        return std::nullopt;
    // A row of 812 dots takes 102 bytes, so two pages of 10 rows need exactly 2,040 bytes after
    // the header.
    if (payload.size() - bitmapHeaderBytes != bitmap.bytesPerPage() * bitmap.pageCount)
        return std::nullopt;
    payload.remove(0, bitmapHeaderBytes);
    bitmap.bits = std::move(payload);
    return bitmap;
}

QByteArray encode(const TextPage& page)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << page.size.width() << page.size.height() << qint32(page.lines.size());
    for (const PdfTextLine& line : page.lines)
        out << line.text << line.lowerLeft.x() << line.lowerLeft.y() << line.pointSize << line.bold;
    return bytes;
}

std::optional<TextPage> decodeTextPage(const QByteArray& payload)
{
    // Far more than a test page has; a bound on what one message may ask.
    constexpr qint32 maxLines = 200;
    QDataStream in(payload);
    in.setVersion(streamVersion);
    TextPage page;
    double width = 0;
    double height = 0;
    qint32 count = 0;
    in >> width >> height >> count;
    // The limit holds before any line is read, and a negative count is refused rather than taken
    // for an empty page.
    if (in.status() != QDataStream::Ok || count < 0 || count > maxLines)
        return std::nullopt;
    page.size = QSizeF(width, height);
    for (qint32 i = 0; i < count; ++i) {
        PdfTextLine line;
        double x = 0;
        double y = 0;
        in >> line.text >> x >> y >> line.pointSize >> line.bold;
        line.lowerLeft = QPointF(x, y);
        page.lines.append(line);
    }
    return complete(in) ? std::optional(page) : std::nullopt;
}

QByteArray encode(Failure failure)
{
    return QByteArray(1, char(failure));
}

std::optional<Failure> decodeFailure(const QByteArray& payload)
{
    if (payload.size() != 1)
        return std::nullopt;
    const auto value = std::uint8_t(payload[0]);
    // Zero lies below drawingFailed, so a zero byte is no failure code.
    if (value < std::uint8_t(Failure::drawingFailed) || value > std::uint8_t(Failure::notOpened))
        return std::nullopt;
    return Failure(value);
}

} // namespace RendererWire
