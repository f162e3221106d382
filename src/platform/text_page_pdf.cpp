/*
 * Draws lines of text onto a single PDF page held in memory. Cairo hands over the finished bytes
 * piece by piece through a callback that appends them to the result, so the result is complete
 * only after the surface is finished.
 */
#include "text_page_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <memory>

namespace {

struct CairoSurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// The closure is the QByteArray given when the surface was created. It must outlive the surface,
// because cairo still writes while finishing.
cairo_status_t appendToByteArray(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<QByteArray*>(closure)->append(reinterpret_cast<const char*>(data), qsizetype(length));
    return CAIRO_STATUS_SUCCESS;
}

constexpr char fontFamily[] = "DejaVu Sans";

} // namespace

QByteArray drawTextPagePdf(QSizeF mediaBox, const QList<PdfTextLine>& lines)
{
    QByteArray out;
    std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy> surface(
        cairo_pdf_surface_create_for_stream(appendToByteArray, &out, mediaBox.width(), mediaBox.height()));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return {};
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 0, 0, 0);

    for (const PdfTextLine& line : lines) {
        if (line.text.isEmpty())
            continue;
        cairo_select_font_face(cr.get(), fontFamily, CAIRO_FONT_SLANT_NORMAL,
                               line.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr.get(), line.pointSize);
        cairo_font_extents_t extents{};
        // The extents depend on the face and size just set, so they are read anew for each line.
        cairo_font_extents(cr.get(), &extents);
        // The point is the lower-left corner of the line, so the baseline
        // sits one descent above it; cairo's y grows downwards.
        const double baseline = mediaBox.height() - (line.lowerLeft.y() + extents.descent);
        // On a page 400 points high, a line at y 100 with a descent of 3 gets its baseline at 400
        // - 103 = 297 from the top.
        cairo_move_to(cr.get(), line.lowerLeft.x(), baseline);
        cairo_show_text(cr.get(), line.text.toUtf8().constData());
    }
    cairo_show_page(cr.get());
    // The context holds a reference to the surface, so it goes first. Finishing then writes out
    // the rest of the PDF, and errors from that show only in the status read afterwards.
    cr.reset();
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return {};
    return out;
}
