#pragma once

#include <QByteArray>
#include <QSizeF>

#include <cairo.h>

#include <memory>

// A cairo PDF surface that writes into memory, with its drawing context.
// Draw on `context()`, end each page with cairo_show_page, then `finish()`.
class CairoPdfStream {
public:
    explicit CairoPdfStream(QSizeF pageSize);
    ~CairoPdfStream();
    CairoPdfStream(const CairoPdfStream&) = delete;
    CairoPdfStream& operator=(const CairoPdfStream&) = delete;

    // None when the surface could not be made; nothing may be drawn then.
    cairo_t* context() const { return m_context; }
    // The finished document, or empty when cairo failed at any point.
    QByteArray finish();

private:
    QByteArray m_bytes;
    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_context = nullptr;
};
