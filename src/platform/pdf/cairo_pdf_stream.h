#pragma once

#include <QByteArray>
#include <QSizeF>

#include <cairo.h>

#include <memory>

// A cairo PDF surface that writes into memory, with its drawing context.
// Draw on `context()`, end each page with cairo_show_page, then `finish()`.
class CairoPdfStream {
public:
    enum class Problem { none, tooLarge, outOfMemory, other };

    // Writing fails once the document would pass `maxBytes` (negative: no
    // limit).
    explicit CairoPdfStream(QSizeF pageSize, qint64 maxBytes = -1);
    ~CairoPdfStream();
    CairoPdfStream(const CairoPdfStream&) = delete;
    CairoPdfStream& operator=(const CairoPdfStream&) = delete;

    // None when the surface could not be made; nothing may be drawn then.
    cairo_t* context() const { return m_context; }
    // The finished document, or empty when cairo failed at any point.
    QByteArray finish();
    // Why `finish()` gave nothing.
    Problem problem() const { return m_problem; }

private:
    static cairo_status_t append(void* closure, const unsigned char* data, unsigned int length);

    QByteArray m_bytes;
    qint64 m_maxBytes = -1;
    bool m_overLimit = false;
    Problem m_problem = Problem::none;
    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_context = nullptr;
};
