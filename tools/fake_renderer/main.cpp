// fake-renderer: says hello as a renderer does, then answers one job's
// drawing with a document of $FAKE_RENDERER_DRAWN_BYTES bytes (a small PDF
// padded after its end, or a blank image for a label printer's drawing); twice that for a document
// whose bytes hold "twice". With $FAKE_RENDERER_GATE set, a document whose
// bytes hold "wait" is answered with the small PDF alone, and only once
// that file exists; the file's name with ".waiting" is made while it waits.

#include "renderer_wire.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <thread>

namespace {

constexpr int channel = 3;

bool send(RendererWire::Kind kind, const QByteArray& payload)
{
    return RendererWire::sendMessage(channel, kind, payload);
}

// A blank label image of about `size` bytes, for a label printer's
// drawing.
QByteArray bitmap(qint64 size)
{
    RendererWire::Bitmap image;
    image.widthDots = 8 * 1024;
    image.heightDots = int(std::clamp<qint64>((size - 12) / 1024, 1, RendererWire::Bitmap::maxDots));
    image.pageCount = 1;
    image.bits = QByteArray(qsizetype(image.bytesPerPage()), '\0');
    return RendererWire::encode(image);
}

// A one-page PDF, padded after its end to `size` bytes.
QByteArray document(qint64 size)
{
    QByteArray pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                     "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                     "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 432] >>\nendobj\n"
                     "trailer\n<< /Root 1 0 R >>\n%%EOF\n%";
    if (pdf.size() < size)
        pdf.append(qsizetype(size - pdf.size()), 'x');
    return pdf;
}

// Whether it waited.
bool waitAtGate(const QByteArray& pdf)
{
    const QString gate = qEnvironmentVariable("FAKE_RENDERER_GATE");
    if (gate.isEmpty() || !pdf.contains("wait"))
        return false;
    QFile waiting(gate + QStringLiteral(".waiting"));
    if (waiting.open(QIODevice::WriteOnly))
        waiting.close();
    while (!QFile::exists(gate))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    const qint64 drawnBytes = qEnvironmentVariableIntValue("FAKE_RENDERER_DRAWN_BYTES");
    RendererWire::Hello hello;
    hello.note = QStringLiteral("a test's stand-in");
    hello.filesNote = hello.note;
    if (!send(RendererWire::Kind::hello, RendererWire::encode(hello)))
        return 0;
    QByteArray opened;
    while (const auto message = RendererWire::receiveMessage(channel, 64 * 1024 * 1024)) {
        switch (message->kind) {
        case RendererWire::Kind::open: {
            opened = message->payload;
            RendererWire::Facts facts;
            facts.opened = true;
            facts.pageCount = 1;
            facts.pageSizes = {QSizeF(288, 432)};
            if (!send(RendererWire::Kind::facts, RendererWire::encode(facts)))
                return 0;
            break;
        }
        case RendererWire::Kind::draw:
        case RendererWire::Kind::bitmap:
        case RendererWire::Kind::textPage:
        {
            const bool waited = waitAtGate(opened);
            const qint64 size = waited ? 0 : opened.contains("twice") ? 2 * drawnBytes : drawnBytes;
            // The agent may refuse it after the header; then it is gone.
            send(RendererWire::Kind::drawn,
                 message->kind == RendererWire::Kind::bitmap ? bitmap(size) : document(size));
            return 0;
        }
        default:
            return 0;
        }
    }
    return 0;
}
