#include "label_pdf.h"
#include "printing_test_support.h"
#include "test_page.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The test page as a renderer draws it.
QByteArray makeTestPdf(const QString& printer, const QString& labelType,
                       const QDateTime& now = QDateTime::currentDateTimeUtc())
{
    const RendererWire::TextPage page = testPage(printer, labelType, now);
    return drawTextPagePdf(page.size, page.lines);
}

// pdftotext -bbox gives each word with its box in points from the top left.
QString wordBoxes(const QByteArray& pdf)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("page.pdf"));
    QFile file(in);
    file.open(QIODevice::WriteOnly);
    file.write(pdf);
    file.close();
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), in, QStringLiteral("-")});
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The box of the first word with this text: xMin, yMin, xMax, yMax.
std::optional<std::array<double, 4>> boxOf(const QString& boxes, const QString& word)
{
    const QRegularExpression re(QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                                               "yMax=\"([0-9.]+)\">") +
                                QRegularExpression::escape(word) + QStringLiteral("</word>"));
    const auto match = re.match(boxes);
    if (!match.hasMatch())
        return std::nullopt;
    return std::array<double, 4>{match.captured(1).toDouble(), match.captured(2).toDouble(),
                                 match.captured(3).toDouble(), match.captured(4).toDouble()};
}

TEST(TestPage, OnePageOfA6WithTheLinesInPlace)
{
    const QDateTime when(QDate(2025, 3, 5), QTime(14, 7, 9, 450), Qt::UTC);
    const QByteArray pdf = makeTestPdf(QStringLiteral("Label_4x6"), QStringLiteral("ups_ground"), when);
    const auto document = LabelPdf::open(pdf);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pageCount(), 1);
    EXPECT_EQ(document->mediaBoxSize(0), QSizeF(298, 420));

    const QString boxes = wordBoxes(pdf);
    // Lower-left corners from the bottom: 382 for the title, then 350 and
    // down by 18; in pdftotext's top-left terms the box bottoms are at 420 - y.
    const std::vector<std::pair<QString, double>> lines{{QStringLiteral("Quarvel"), 382},
                                                        {QStringLiteral("type:"), 350},
                                                        {QStringLiteral("ups_ground"), 332},
                                                        {QStringLiteral("Printer:"), 296},
                                                        {QStringLiteral("Label_4x6"), 278},
                                                        {QStringLiteral("2025-03-05T14:07:09Z"), 242}};
    for (const auto& [word, y] : lines) {
        const auto box = boxOf(boxes, word);
        ASSERT_TRUE(box) << word.toStdString() << "\n" << boxes.toStdString();
        EXPECT_NEAR((*box)[3], 420 - y, 1.0) << word.toStdString();
    }
    EXPECT_NEAR((*boxOf(boxes, QStringLiteral("Quarvel")))[0], 18, 1.5);
    // The title is larger than the other lines.
    const auto title = *boxOf(boxes, QStringLiteral("Quarvel"));
    const auto printer = *boxOf(boxes, QStringLiteral("Printer:"));
    EXPECT_GT(title[3] - title[1], (printer[3] - printer[1]) * 1.2);
}

TEST(TestPage, EmptyLabelTypeIsUnspecified)
{
    const QString boxes = wordBoxes(makeTestPdf(QStringLiteral("Office"), QString()));
    EXPECT_TRUE(boxOf(boxes, QStringLiteral("(unspecified)")));
}

} // namespace
