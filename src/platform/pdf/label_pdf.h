#pragma once

#include "cairo_pdf_stream.h"
#include "renderer_wire.h"

#include <QByteArray>
#include <QSizeF>

#include <memory>
#include <optional>

// A label PDF as the print path needs it: its pages, each page's media box
// and a rendering of every page onto a paper. Runs in the renderer process;
// one thread.
class LabelPdf {
public:
    // None for bytes that are not a PDF that can be opened without a
    // password. The page boxes are read only when there are at most
    // `measuredPages` pages (negative: always).
    static std::unique_ptr<LabelPdf> open(const QByteArray& bytes, int measuredPages = -1);
    ~LabelPdf();
    LabelPdf(const LabelPdf&) = delete;
    LabelPdf& operator=(const LabelPdf&) = delete;

    int pageCount() const;
    bool measured() const;
    // The page's media box as the page is shown, i.e. with its /Rotate
    // applied (width and height swapped for a quarter turn); none for a
    // page that cannot be read.
    std::optional<QSizeF> mediaBoxSize(int index) const;

    // A new PDF with one page of `pageArea` (points) per label page: each
    // page's media box scaled uniformly into the area, centred, clipped to
    // it, on white. Where a crop box is smaller than the media box, its
    // content sits at its place within the media box and the margin around
    // it stays white: poppler draws nothing outside the crop box. A page
    // with an empty media box stays blank. Empty bytes when drawing fails,
    // or the result would pass `maxBytes`; `problem` then says why.
    QByteArray renderOnto(QSizeF pageArea, qint64 maxBytes = -1,
                          CairoPdfStream::Problem* problem = nullptr) const;

    // Every page laid out as renderOnto lays it onto `pageArea`, drawn as a
    // 1-bit image at `dpi` for a label printer: a dot is black where the
    // drawing is darker than mid grey, so bars keep sharp edges (no
    // dithering). None when drawing fails, or the image would pass
    // `maxBytes`; `problem` then says why.
    std::optional<RendererWire::Bitmap> renderBitmap(QSizeF pageArea, int dpi, qint64 maxBytes = -1,
                                                     CairoPdfStream::Problem* problem = nullptr) const;

private:
    // Draws page `index` onto `cr`, whose user space is `pageArea` points.
    void drawPage(cairo_t* cr, int index, QSizeF pageArea) const;
    struct Impl;
    explicit LabelPdf(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
