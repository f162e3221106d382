/*
 * Paints the brand badge and the logo into transparent images and checks single pixels and pixel
 * counts, so no reference pictures are needed. badgeImage renders a badge and whitePixels measures
 * it; tests that paint call widgetTestApp() first, while the geometry test is plain arithmetic.
 * The last test builds the badge as a widget and saves a screenshot of it on a white frame.
 */
#include "brand_marks.h"
#include "widget_test_app.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

QImage badgeImage(int size, const QString& resource)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels. The corner check relies on alpha 0 where nothing
    // was painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintQuarvelBrandBadge(painter, QRectF(0, 0, size, size), resource);
    return image;
}

// Counts pixels that are both fully opaque and light, so the dark fill and half-transparent edges
// stay out of the total.
int whitePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += QColor(image.pixel(x, y)).lightness() > 200 && qAlpha(image.pixel(x, y)) == 255;
    return count;
}

TEST(BrandMarks, BadgeProportionsAtSize64)
{
    // As shares of 64 these are 0.225, 0.52, 0.08 and 0.04.
    const BadgeGeometry geometry = BadgeGeometry::forSize(64);
    EXPECT_DOUBLE_EQ(geometry.cornerRadius, 14.4);
    EXPECT_DOUBLE_EQ(geometry.logoSize, 33.28);
    EXPECT_DOUBLE_EQ(geometry.shadowBlurRadius, 5.12);
    EXPECT_DOUBLE_EQ(geometry.shadowOffsetY, 2.56);
}

TEST(BrandMarks, BadgeIsDarkWithAWhiteMarkAndRoundCorners)
{
    widgetTestApp();
    const QImage image = badgeImage(128, QString::fromUtf16(logoMarkResource));
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0) << "corners are rounded off";
    EXPECT_EQ(QColor(image.pixel(64, 8)), BrandColors::badgeFill) << "fill between border and logo";
    EXPECT_GT(whitePixels(image), 200) << "the logo is drawn in white";
}

TEST(BrandMarks, PrinterStandsInForAMissingPicture)
{
    widgetTestApp();
    const QImage logo = badgeImage(128, QString::fromUtf16(logoMarkResource));
    const QImage fallback = badgeImage(128, u":/brand/no-such-picture.png"_s);
    EXPECT_GT(whitePixels(fallback), 100) << "a white printer in place of the logo";
    // The logo would pass the white count too, so only this comparison shows that another picture
    // was drawn.
    EXPECT_NE(logo, fallback);
}

TEST(BrandMarks, LogoTakesTheTintAndFitsItsFrame)
{
    widgetTestApp();
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block destroys the painter, which ends painting before the pixels are read.
        QPainter painter(&image);
        paintQuarvelLogo(painter, QRectF(0, 0, 40, 20), QColor(0, 0, 255));
    }
    bool blue = false;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            EXPECT_EQ(qRed(pixel), 0);
            // The square starts at (40 - 20) / 2 = 10 and ends before 30.
            EXPECT_GE(x, 10) << "centred in a 20-point square";
            EXPECT_LT(x, 30);
            blue = blue || qBlue(pixel) > 200;
        }
    }
    // Fails on an empty image, where the loop skips each pixel and checks nothing.
    EXPECT_TRUE(blue);
}

TEST(BrandMarks, BadgeWidgetIsSquareAndDecorative)
{
    widgetTestApp();
    QuarvelBrandBadge badge(64);
    EXPECT_EQ(badge.size(), QSize(64, 64));
    EXPECT_EQ(badge.focusPolicy(), Qt::NoFocus);
    QWidget frame;
    frame.resize(120, 120);
    frame.setStyleSheet(u"background: white;"_s);
    auto* shown = new QuarvelBrandBadge(64, &frame);
    shown->move(28, 20);
    saveScreenshot(frame, u"brand-badge"_s);
}

} // namespace
