#include "text_page_pdf.h"

#include "cairo_pdf_stream.h"

namespace {

constexpr char fontFamily[] = "DejaVu Sans";

} // namespace

QByteArray drawTextPagePdf(QSizeF mediaBox, const QList<PdfTextLine>& lines)
{
    CairoPdfStream pdf(mediaBox);
    cairo_t* cr = pdf.context();
    if (!cr)
        return {};
    cairo_set_source_rgb(cr, 0, 0, 0);

    for (const PdfTextLine& line : lines) {
        if (line.text.isEmpty())
            continue;
        cairo_select_font_face(cr, fontFamily, CAIRO_FONT_SLANT_NORMAL,
                               line.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, line.pointSize);
        cairo_font_extents_t extents{};
        cairo_font_extents(cr, &extents);
        // The point is the lower-left corner of the line, so the baseline
        // sits one descent above it; cairo's y grows downwards.
        const double baseline = mediaBox.height() - (line.lowerLeft.y() + extents.descent);
        cairo_move_to(cr, line.lowerLeft.x(), baseline);
        cairo_show_text(cr, line.text.toUtf8().constData());
    }
    cairo_show_page(cr);
    return pdf.finish();
}
