// lumetra-renderer: reads one label PDF and draws it for the agent, over
// the socket it is given as descriptor 3, then exits: a renderer sees one
// customer's label, never the next. The agent starts it, limits it and
// kills it. With --template it reads no document: warm, it forks a job
// renderer for each request of the agent's on descriptor 3, so that a job
// pays neither loading the libraries nor the fonts.

#include "label_pdf.h"
#include "renderer_sandbox.h"
#include "renderer_template.h"
#include "renderer_wire.h"
#include "text_page_pdf.h"

#include <QByteArray>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int channel = 3;

bool send(RendererWire::Kind kind, const QByteArray& payload)
{
    return RendererWire::sendMessage(channel, kind, payload);
}

// The answer to a draw: the document, or why there is none. Running out of
// memory ends the process instead, so the agent can tell.
bool sendDrawn(const QByteArray& bytes, CairoPdfStream::Problem problem)
{
    if (takeAllocationFailure())
        ::_exit(RendererWire::outOfMemoryExit);
    switch (problem) {
    case CairoPdfStream::Problem::none:
        break;
    case CairoPdfStream::Problem::outOfMemory:
        ::_exit(RendererWire::outOfMemoryExit);
    case CairoPdfStream::Problem::tooLarge:
        return send(RendererWire::Kind::failed, RendererWire::encode(RendererWire::Failure::tooLarge));
    case CairoPdfStream::Problem::other:
        break;
    }
    if (bytes.isEmpty())
        return send(RendererWire::Kind::failed, RendererWire::encode(RendererWire::Failure::drawingFailed));
    return send(RendererWire::Kind::drawn, bytes);
}

// Fonts and the PDF library's tables are loaded once, before the filter
// is in place and before any job waits on them.
void warmUp()
{
    const QByteArray page = drawTextPagePdf(QSizeF(72, 72), {{QStringLiteral("Lumetra"), {4, 4}, 12, false}});
    if (const auto document = LabelPdf::open(page))
        document->renderOnto(QSizeF(72, 72));
}

bool hasArgument(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

std::uint64_t argumentValue(int argc, char** argv, const char* name, std::uint64_t fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::strtoull(argv[i + 1], nullptr, 10);
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv)
{
    constexpr std::uint64_t megabyte = 1024 * 1024;
    const std::uint64_t addressSpace = argumentValue(argc, argv, "--address-space-mb", 1024) * megabyte;
    const int processorSeconds = int(argumentValue(argc, argv, "--cpu-seconds", 20));

    // Not dumpable from the start, not only once the walls are up: no
    // other process of the user's may attach while it warms, least of all
    // to a template, the image of every later renderer.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::signal(SIGPIPE, SIG_IGN);
    warmUp();
    ::malloc_trim(0);
    if (hasArgument(argc, argv, "--template")) {
        enterTemplate({addressSpace, processorSeconds});
        serveAsTemplate(channel); // returns in a job renderer
    }
    const RendererWire::Hello hello = enterSandbox({addressSpace, processorSeconds});
    reportMemoryExhaustion();
    if (!send(RendererWire::Kind::hello, RendererWire::encode(hello)))
        ::_exit(0);

    // One job: `open` then `draw` or `bitmap`, or `textPage`.
    std::unique_ptr<LabelPdf> document;
    bool opened = false;
    bool done = false;
    while (!done) {
        // The agent sends a document of at most a few megabytes; this
        // bounds a confused one.
        const auto message = RendererWire::receiveMessage(channel, 256 * 1024 * 1024);
        if (!message)
            break;
        bool answered = false;
        switch (message->kind) {
        case RendererWire::Kind::open: {
            if (opened)
                break;
            opened = true;
            takeAllocationFailure();
            document = LabelPdf::open(message->payload, RendererWire::maxPagesMeasured);
            RendererWire::Facts facts;
            if (document) {
                facts.opened = true;
                facts.pageCount = document->pageCount();
                if (document->measured()) {
                    for (int i = 0; i < facts.pageCount; ++i)
                        facts.pageSizes.append(document->mediaBoxSize(i));
                }
            }
            if (takeAllocationFailure())
                ::_exit(RendererWire::outOfMemoryExit);
            answered = send(RendererWire::Kind::facts, RendererWire::encode(facts));
            break;
        }
        case RendererWire::Kind::draw: {
            const auto area = RendererWire::decodeSize(message->payload);
            if (!document || !area) {
                answered = send(RendererWire::Kind::failed, RendererWire::encode(RendererWire::Failure::notOpened));
                break;
            }
            CairoPdfStream::Problem problem = CairoPdfStream::Problem::none;
            const QByteArray bytes = document->renderOnto(*area, RendererWire::maxDrawnBytes, &problem);
            answered = sendDrawn(bytes, problem);
            done = true;
            break;
        }
        case RendererWire::Kind::bitmap: {
            const auto request = RendererWire::decodeBitmapRequest(message->payload);
            if (!document || !request) {
                answered = send(RendererWire::Kind::failed, RendererWire::encode(RendererWire::Failure::notOpened));
                break;
            }
            CairoPdfStream::Problem problem = CairoPdfStream::Problem::none;
            const auto bitmap = document->renderBitmap(request->area, request->dpi, RendererWire::maxDrawnBytes,
                                                       &problem);
            answered = sendDrawn(bitmap ? RendererWire::encode(*bitmap) : QByteArray(), problem);
            done = true;
            break;
        }
        case RendererWire::Kind::textPage: {
            done = true;
            const auto page = RendererWire::decodeTextPage(message->payload);
            answered = page ? sendDrawn(drawTextPagePdf(page->size, page->lines), CairoPdfStream::Problem::none)
                            : send(RendererWire::Kind::failed,
                                   RendererWire::encode(RendererWire::Failure::drawingFailed));
            break;
        }
        case RendererWire::Kind::hello:
        case RendererWire::Kind::facts:
        case RendererWire::Kind::drawn:
        case RendererWire::Kind::failed:
            break;
        }
        if (!answered)
            break;
    }
    // Straight out: nothing to save, and no exit handlers to run in a
    // process whose system calls are filtered.
    ::_exit(0);
}
