#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;
class QRectF;

// The service's mark and its badge, drawn from the "logo-mark" picture.

// The badge's proportions for a badge of `size` points.
struct BadgeGeometry {
    qreal cornerRadius = 0;
    qreal logoSize = 0;
    qreal shadowBlurRadius = 0;
    qreal shadowOffsetY = 0; // downwards

    static BadgeGeometry forSize(qreal size);
};

namespace BrandColors {
inline const QColor badgeFill(26, 26, 26);
inline const QColor badgeBorder(255, 255, 255, 31); // 12 %
inline const QColor badgeShadow(0, 0, 0, 46); // 18 %
} // namespace BrandColors

inline constexpr char16_t logoMarkResource[] = u":/brand/logo-mark.png";

// Draws the logo picture's shape in `tint`, fitted into the square `frame`
// and centred; the printer symbol stands in when the picture cannot be read.
void paintQuarvelLogo(QPainter& painter, const QRectF& frame, const QColor& tint,
    const QString& resource = QString::fromUtf16(logoMarkResource));

// Draws the badge without its shadow: the dark rounded square, the white
// logo and the thin light border inside its edge.
void paintQuarvelBrandBadge(
    QPainter& painter, const QRectF& square, const QString& resource = QString::fromUtf16(logoMarkResource));

// The logo in the widget's text colour, `size` points square.
class QuarvelLogo : public QWidget {
    Q_OBJECT
public:
    explicit QuarvelLogo(qreal size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The badge, `size` points square, with its shadow falling outside it.
// Decoration only: it takes no focus and offers nothing to assistive tools.
class QuarvelBrandBadge : public QWidget {
    Q_OBJECT
public:
    explicit QuarvelBrandBadge(qreal size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
