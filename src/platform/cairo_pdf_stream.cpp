/*
 * Collects a PDF in memory as cairo produces it: the surface calls appendToByteArray with each
 * chunk, and finish() hands over the collected bytes.
 */
#include "cairo_pdf_stream.h"

#include <cairo-pdf.h>

namespace {
cairo_status_t appendToByteArray(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<QByteArray*>(closure)->append(reinterpret_cast<const char*>(data), qsizetype(length));
    return CAIRO_STATUS_SUCCESS;
}
} // namespace

CairoPdfStream::CairoPdfStream(QSizeF pageSize)
    : m_surface(cairo_pdf_surface_create_for_stream(appendToByteArray, &m_bytes, pageSize.width(), pageSize.height()))
{
    if (cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS)
        m_context = cairo_create(m_surface);
}

CairoPdfStream::~CairoPdfStream()
{
    // The surface may still write while being destroyed; m_bytes outlives this body.
    if (m_context)
        cairo_destroy(m_context);
    cairo_surface_destroy(m_surface);
}

QByteArray CairoPdfStream::finish()
{
    if (!m_context)
        return {};
    // The context goes first, and finishing the surface then writes the remaining output, so
    // m_bytes is complete only afterwards. A second call returns empty.
    cairo_destroy(m_context);
    m_context = nullptr;
    cairo_surface_finish(m_surface);
    if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS)
        return {};
    return m_bytes;
}
