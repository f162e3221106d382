/*
 * Feeds paperSizeInPoints with texts a user may have set and compares the result with a size in
 * millimetres, converted to points, or with none. For example, A4 is 210 mm wide, which gives
 * about 595.28 points.
 */
#include "paper_size_setting.h"
#include "printing_test_support.h"

#include <gtest/gtest.h>

namespace {

// An absent setting and an absent result are both std::nullopt; a row with no millimetres expects
// the text to be refused.
struct Case {
    std::optional<QString> setting;
    std::optional<std::pair<double, double>> millimetres;
};

class PaperSizeSetting : public ::testing::TestWithParam<Case> {};

TEST_P(PaperSizeSetting, GivesPointsOrNone)
{
    const Case& c = GetParam();
    const auto size = paperSizeInPoints(c.setting);
    ASSERT_EQ(size.has_value(), c.millimetres.has_value()) << c.setting.value_or(QStringLiteral("<none>")).toStdString();
    if (size) {
        EXPECT_DOUBLE_EQ(size->width(), c.millimetres->first * 2.834645669);
        EXPECT_DOUBLE_EQ(size->height(), c.millimetres->second * 2.834645669);
    }
}

using Mm = std::pair<double, double>;
// Outer blanks are trimmed and names match by exact case, while the separator may be x or X. Empty
// parts are dropped, so 100xx150 works, but exactly two must remain: 0x64x150 has three and is no
// hexadecimal number. Each side must be above 0 and below 10000, which also shuts out inf and nan.
INSTANTIATE_TEST_SUITE_P(
    Table, PaperSizeSetting,
    ::testing::Values(Case{std::nullopt, std::nullopt}, Case{QString(), std::nullopt},
                      Case{QStringLiteral(" \t "), std::nullopt}, Case{QStringLiteral("A4"), Mm{210, 297}},
                      Case{QStringLiteral("\tA5 "), Mm{148, 210}}, Case{QStringLiteral("A6"), Mm{105, 148}},
                      Case{QStringLiteral("100x150"), Mm{100, 150}},
                      // lower-case a4 is no named size and has no x
                      Case{QStringLiteral("a4"), std::nullopt}, Case{QStringLiteral("100X150"), Mm{100, 150}},
                      Case{QStringLiteral("101.6 x 152.4"), Mm{101.6, 152.4}},
                      Case{QStringLiteral("100xx150"), Mm{100, 150}}, Case{QStringLiteral("x100x150"), Mm{100, 150}},
                      Case{QStringLiteral("1e2x1.5e2"), Mm{100, 150}}, Case{QStringLiteral("0x150"), std::nullopt},
                      Case{QStringLiteral("100x10000"), std::nullopt}, Case{QStringLiteral("-5x150"), std::nullopt},
                      Case{QStringLiteral("100x150x2"), std::nullopt}, Case{QStringLiteral("100 by 150"), std::nullopt},
                      Case{QStringLiteral("0x64x150"), std::nullopt}, Case{QStringLiteral("infx150"), std::nullopt},
                      Case{QStringLiteral("nanx150"), std::nullopt}, Case{QStringLiteral("100\nx150"), std::nullopt},
                      Case{QStringLiteral("9999.9x0.01"), Mm{9999.9, 0.01}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

} // namespace
