/*
 * Lays out the test page as a title and seven text lines at fixed positions.
 */
#include "test_page.h"

#include "iso_date.h"

using namespace Qt::StringLiterals;

RendererWire::TextPage testPage(const QString& printer, const QString& labelType, const QDateTime& now)
{
    constexpr double left = 18;
    constexpr double lineStep = 18;
    const QStringList lines{
        u"Label type:"_s,
        labelType.isEmpty() ? u"(unspecified)"_s : labelType,
        QString(),
        u"Printer:"_s,
        printer,
        QString(),
        formatIsoUtc(now),
    };
    QList<PdfTextLine> page{{u"Quarvel Print Test"_s, {left, 382}, 16, true}};
    // Each line is 18 points lower, blank ones included, so the seven run from 350 to 242.
    double y = 350;
    for (const QString& line : lines) {
        page.append({line, {left, y}, 12, false});
        y -= lineStep;
    }
    return {QSizeF(298, 420), page};
}
