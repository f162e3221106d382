/*
 * Collects in memory the PDF that cairo hands to append chunk by chunk. The constructor leaves the
 * context null on failure; finish closes the document and turns cairo's statuses into either the
 * bytes or a problem.
 */
#include "cairo_pdf_stream.h"

#include <cairo-pdf.h>

cairo_status_t CairoPdfStream::append(void* closure, const unsigned char* data, unsigned int length)
{
    auto* stream = static_cast<CairoPdfStream*>(closure);
    // With a limit of 100 and 90 bytes held, 10 more fit and 11 are refused.
    if (stream->m_maxBytes >= 0 && stream->m_bytes.size() + qint64(length) > stream->m_maxBytes) {
        stream->m_overLimit = true;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    stream->m_bytes.append(reinterpret_cast<const char*>(data), qsizetype(length));
    return CAIRO_STATUS_SUCCESS;
}

CairoPdfStream::CairoPdfStream(QSizeF pageSize, qint64 maxBytes)
    : m_maxBytes(maxBytes)
{
    m_surface = cairo_pdf_surface_create_for_stream(append, this, pageSize.width(), pageSize.height());
    if (cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS)
        m_context = cairo_create(m_surface);
    else
        m_problem = cairo_surface_status(m_surface) == CAIRO_STATUS_NO_MEMORY ? Problem::outOfMemory : Problem::other;
}

CairoPdfStream::~CairoPdfStream()
{
    if (m_context)
        cairo_destroy(m_context);
    cairo_surface_destroy(m_surface);
}

QByteArray CairoPdfStream::finish()
{
    if (!m_context)
        return {};
    // Read before the context is destroyed, as its status goes with it.
    const cairo_status_t drawing = cairo_status(m_context);
    cairo_destroy(m_context);
    m_context = nullptr;
    // Finishing writes the rest of the document through append, so the limit can still be hit
    // here.
    cairo_surface_finish(m_surface);
    const cairo_status_t surface = cairo_surface_status(m_surface);
    if (drawing == CAIRO_STATUS_SUCCESS && surface == CAIRO_STATUS_SUCCESS)
        return m_bytes;
    m_bytes = QByteArray();
    // Tested first because cairo itself reports only a write error.
    if (m_overLimit)
        m_problem = Problem::tooLarge;
    else if (drawing == CAIRO_STATUS_NO_MEMORY || surface == CAIRO_STATUS_NO_MEMORY)
        m_problem = Problem::outOfMemory;
    else
        m_problem = Problem::other;
    return {};
}
