/*
 * Reads a label PDF through two poppler front ends: poppler-cpp supplies page boxes and rotation,
 * poppler-glib does the drawing. Opening the document measures its pages up front, unless there
 * are more than the caller allows; both renderers refuse an unmeasured document. PDF output and
 * 1-bit bitmap output share one page-drawing routine that works in page-area units, so a label is
 * placed the same way in both. The bitmap path merely sets a dot scale before calling it.
 */
#include "label_pdf.h"

#include "cairo_pdf_stream.h"
#include "label_page_layout.h"

#include <cairo.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <poppler.h>

#include <QList>
#include <QRectF>

#include <algorithm>
#include <limits>
#include <mutex>

namespace {

// unique_ptr skips the deleter for null, so a failed load or page lookup needs no special case.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using PopplerDocumentPtr = std::unique_ptr<PopplerDocument, GObjectUnref>;
using PopplerPagePtr = std::unique_ptr<PopplerPage, GObjectUnref>;

// Label PDFs arrive from the web; poppler's complaints about broken ones
// would only clutter stderr.
void silencePopplerOnce()
{
    // The error function is global to the process, hence one call guarded against concurrent
    // opens.
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// The geometry of one page: its media box as shown, and where poppler's
// drawing (which covers the crop box only) sits inside it.
struct PageGeometry {
    // Width and height are already swapped for quarter turns.
    QSizeF mediaBox;
    QPointF cropOffset; // top-left of the crop box within the shown media box
};

std::optional<PageGeometry> readGeometry(const poppler::document& document, int index)
{
    const std::unique_ptr<poppler::page> page(document.create_page(index));
    if (!page)
        return std::nullopt;
    // poppler-cpp gives the boxes unrotated, with y growing upwards.
    const poppler::rectf media = page->page_rect(poppler::media_box);
    const poppler::rectf crop = page->page_rect(poppler::crop_box);
    const double left = crop.left() - media.left();
    // With y growing upwards, `top()` is the smaller y and so the lower edge. For a media box
    // spanning y 0 to 400 and a crop box spanning 50 to 380, `bottom` is 50 and `top` is 20.
    const double bottom = crop.top() - media.top();
    const double right = media.right() - crop.right();
    const double top = media.bottom() - crop.bottom();
    const double width = media.width();
    const double height = media.height();

    // A quarter turn clockwise brings the unrotated bottom edge to the left
    // and the left edge to the top; the other turns follow the same way.
    switch (page->orientation()) {
    case poppler::page::portrait:
        return PageGeometry{{width, height}, {left, top}};
    case poppler::page::landscape: // /Rotate 90
        // A 200 x 400 page whose crop box is inset 10 at the left and 50 at the bottom is shown as
        // 400 x 200, with the crop box at (50, 10).
        return PageGeometry{{height, width}, {bottom, left}};
    case poppler::page::upside_down: // /Rotate 180
        return PageGeometry{{width, height}, {right, bottom}};
    case poppler::page::seascape: // /Rotate 270
        return PageGeometry{{height, width}, {top, right}};
    }
    return std::nullopt;
}

} // namespace

struct LabelPdf::Impl {
    // Declared before `boxes` so that it is destroyed after it.
    QByteArray bytes; // poppler-cpp reads from it for the document's life
    std::unique_ptr<poppler::document> boxes;
    PopplerDocumentPtr drawing;
    int pageCount = 0;
    // Indexed by page; a none entry holds the place of a page whose boxes could not be read.
    QList<std::optional<PageGeometry>> pages; // empty when not measured
};

LabelPdf::LabelPdf(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
LabelPdf::~LabelPdf() = default;

// A negative `measuredPages` measures every page. With a limit of 10, a 12-page file still opens
// and reports 12 pages, but stays unmeasured and cannot be rendered.
std::unique_ptr<LabelPdf> LabelPdf::open(const QByteArray& bytes, int measuredPages)
{
    silencePopplerOnce();
    // poppler-cpp takes the length as an int.
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int>::max())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->bytes = bytes;
    // Loads from the member, not the parameter, because the pointer must stay valid as long as
    // `boxes`.
    impl->boxes.reset(poppler::document::load_from_raw_data(impl->bytes.constData(), int(impl->bytes.size())));
    if (!impl->boxes || impl->boxes->is_locked())
        return nullptr;

    // g_bytes_new copies the data, so the drawing document does not depend on `impl->bytes`.
    GBytes* data = g_bytes_new(bytes.constData(), gsize(bytes.size()));
    GError* error = nullptr;
    impl->drawing.reset(poppler_document_new_from_bytes(data, nullptr, &error));
    g_bytes_unref(data);
    if (error)
        g_error_free(error);
    if (!impl->drawing)
        return nullptr;

    const int count = poppler_document_get_n_pages(impl->drawing.get());
    impl->pageCount = std::max(0, count);
    if (measuredPages >= 0 && count > measuredPages)
        return std::unique_ptr<LabelPdf>(new LabelPdf(std::move(impl)));
    for (int i = 0; i < count; ++i)
        impl->pages.append(i < impl->boxes->pages() ? readGeometry(*impl->boxes, i) : std::nullopt);
    return std::unique_ptr<LabelPdf>(new LabelPdf(std::move(impl)));
}

int LabelPdf::pageCount() const
{
    return m_impl->pageCount;
}

bool LabelPdf::measured() const
{
    // A document without pages counts as measured (0 == 0), which is why renderBitmap checks for
    // emptiness itself.
    return m_impl->pages.size() == m_impl->pageCount;
}

std::optional<QSizeF> LabelPdf::mediaBoxSize(int index) const
{
    if (index < 0 || index >= m_impl->pages.size() || !m_impl->pages[index])
        return std::nullopt;
    return m_impl->pages[index]->mediaBox;
}

// A page that cannot be drawn still gets its cairo_show_page, so it comes out blank and later
// pages keep their numbers.
QByteArray LabelPdf::renderOnto(QSizeF pageArea, qint64 maxBytes, CairoPdfStream::Problem* problem) const
{
    CairoPdfStream pdf(pageArea, maxBytes);
    cairo_t* cr = pdf.context();
    if (!cr || !measured()) {
        if (problem)
            *problem = cr ? CairoPdfStream::Problem::other : pdf.problem();
        return {};
    }

    for (int i = 0; i < m_impl->pages.size(); ++i) {
        drawPage(cr, i, pageArea);
        cairo_show_page(cr);
        // cairo errors are sticky: once the context has failed, drawing further pages would do
        // nothing.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
            break;
    }
    // Must come before `problem()` is read, which explains the result of finishing.
    QByteArray bytes = pdf.finish();
    if (problem)
        *problem = pdf.problem();
    return bytes;
}

// Expects origin and units of the page area on `cr`, and a measured document, since `index` is not
// checked. Save and restore keep the clip and transform from leaking into the next page.
void LabelPdf::drawPage(cairo_t* cr, int index, QSizeF pageArea) const
{
    const PopplerPagePtr page(poppler_document_get_page(m_impl->drawing.get(), index));
    const auto& geometry = m_impl->pages[index];
    const auto placement = geometry ? placeLabelPage(pageArea, geometry->mediaBox) : std::nullopt;
    if (!page || !placement)
        return;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, pageArea.width(), pageArea.height());
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Translating before scaling keeps the offsets in page-area units. A 100 x 100 media box on a
    // 200 x 300 area gets scale 2 and offset (0, 50), so its point (10, 10) lands at (20, 70).
    cairo_translate(cr, placement->x, placement->y);
    cairo_scale(cr, placement->scale, placement->scale);
    // poppler draws the crop box from the origin; moving the origin to the
    // crop box's place puts the media box at the page area, and the clip
    // keeps everything inside that box.
    cairo_rectangle(cr, 0, 0, geometry->mediaBox.width(), geometry->mediaBox.height());
    cairo_clip(cr);
    cairo_translate(cr, geometry->cropOffset.x(), geometry->cropOffset.y());
    poppler_page_render_for_printing(page.get(), cr);
    cairo_restore(cr);
}

std::optional<RendererWire::Bitmap> LabelPdf::renderBitmap(QSizeF pageArea, int dpi, qint64 maxBytes,
                                                           CairoPdfStream::Problem* problem) const
{
    const auto fail = [problem](CairoPdfStream::Problem why) -> std::optional<RendererWire::Bitmap> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    // The negated comparisons also reject NaN sizes.
    if (!measured() || m_impl->pages.isEmpty() || !(pageArea.width() > 0) || !(pageArea.height() > 0))
        return fail(CairoPdfStream::Problem::other);
    RendererWire::Bitmap bitmap;
    bitmap.widthDots = RendererWire::Bitmap::dotsFor(pageArea.width(), dpi);
    bitmap.heightDots = RendererWire::Bitmap::dotsFor(pageArea.height(), dpi);
    bitmap.pageCount = int(m_impl->pages.size());
    // Both size limits are checked before the bitmap is allocated.
    if (bitmap.widthDots > RendererWire::Bitmap::maxDots || bitmap.heightDots > RendererWire::Bitmap::maxDots)
        return fail(CairoPdfStream::Problem::tooLarge);
    const qint64 total = bitmap.bytesPerPage() * bitmap.pageCount;
    if (maxBytes >= 0 && total > maxBytes)
        return fail(CairoPdfStream::Problem::tooLarge);
    // Zero bits are white; the loop below sets just the dark dots.
    bitmap.bits = QByteArray(qsizetype(total), '\0');

    // Drawn in bands of at most 16 MB of colour, so a large label at 600
    // dpi does not need its whole page in colour at once.
    constexpr qint64 bandBytes = 16 * 1024 * 1024;
    // At 5000 dots wide a row takes 20000 bytes, giving 838 rows per band; a 7000-row page then
    // needs nine bands, the last with 296 rows.
    const int bandRows = int(std::clamp<qint64>(bandBytes / (qint64(bitmap.widthDots) * 4), 1, bitmap.heightDots));
    cairo_surface_t* band = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap.widthDots, bandRows);
    if (cairo_surface_status(band) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(band);
        return fail(CairoPdfStream::Problem::outOfMemory);
    }
    // Derived from the dot counts, not from `dpi`, so the page area spans the bitmap exactly on
    // both axes.
    const double scaleX = bitmap.widthDots / pageArea.width();
    const double scaleY = bitmap.heightDots / pageArea.height();
    const int bytesPerRow = bitmap.bytesPerRow();
    bool drawn = true;
    for (int page = 0; page < bitmap.pageCount && drawn; ++page) {
        for (int top = 0; top < bitmap.heightDots && drawn; top += bandRows) {
            cairo_t* cr = cairo_create(band);
            // The band surface is reused, and drawPage may paint nothing, so the previous band's
            // pixels must be cleared here.
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            // Shifts by whole dots, before the scale applies. The full page is drawn for every
            // band, and cairo drops what falls outside.
            cairo_translate(cr, 0, -top);
            cairo_scale(cr, scaleX, scaleY);
            drawPage(cr, page, pageArea);
            drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
            cairo_destroy(cr);
            // cairo requires a flush before its pixels are read directly.
            cairo_surface_flush(band);
            const unsigned char* pixels = cairo_image_surface_get_data(band);
            const int stride = cairo_image_surface_get_stride(band);
            const int rows = std::min(bandRows, bitmap.heightDots - top);
            for (int y = 0; y < rows && drawn; ++y) {
                // RGB24 pixels are native-endian 32-bit words with an unused top byte, so shifts
                // and masks work on either byte order.
                const auto* line = reinterpret_cast<const quint32*>(pixels + qsizetype(y) * stride);
                auto* out = reinterpret_cast<unsigned char*>(bitmap.bits.data())
                            + qint64(page) * bitmap.bytesPerPage() + qint64(top + y) * bytesPerRow;
                for (int x = 0; x < bitmap.widthDots; ++x) {
                    const quint32 pixel = line[x];
                    // The weights sum to 1000, so luma is scaled by 1000 and compared with 128 *
                    // 1000. Grey 127 turns black and grey 128 stays white; pure red (76245) turns
                    // black. The leftmost dot is the highest bit: x = 10 sets 0x20 in byte 1.
                    const int luma = (int((pixel >> 16) & 0xff) * 299 + int((pixel >> 8) & 0xff) * 587
                                      + int(pixel & 0xff) * 114);
                    if (luma < 128 * 1000)
                        out[x >> 3] |= (unsigned char)(0x80 >> (x & 7));
                }
            }
        }
    }
    cairo_surface_destroy(band);
    if (!drawn)
        return fail(CairoPdfStream::Problem::other);
    if (problem)
        *problem = CairoPdfStream::Problem::none;
    return bitmap;
}
