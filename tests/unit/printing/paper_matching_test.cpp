/*
 * Checks which paper of a list PaperMatching::nearest picks for a target size, and whether it
 * turns that paper. Each table row holds the papers, the target and the expected choice, and one
 * parameterized test runs them all at 72 units per inch. A separate test uses printer dots to show
 * that the tolerance between near-equal papers scales with the unit.
 */
#include "paper_matching.h"

#include <gtest/gtest.h>

namespace {

using Choice = PaperMatching::Choice;
using Option = PaperMatching::Option;

// Numbers the papers by their place in the list, from 0, so an expected index can be read off the
// row.
QList<Option> papers(std::initializer_list<std::pair<double, double>> sizes)
{
    QList<Option> list;
    int index = 0;
    for (const auto& [w, h] : sizes)
        list.append({index++, w, h});
    return list;
}

// Points per millimetre, 72 / 25.4; a 100 mm side becomes about 283.46 points, close to the 288 of
// a 4 inch paper.
constexpr double mm = 2.834645669;

struct Case {
    const char* name;
    QList<Option> options;
    double targetWidth;
    double targetHeight;
    // Empty when no paper may be chosen.
    std::optional<Choice> expected;
};

class Nearest : public ::testing::TestWithParam<Case> {};

TEST_P(Nearest, ChoosesAsDescribed)
{
    const Case& c = GetParam();
    const auto choice = PaperMatching::nearest(c.options, c.targetWidth, c.targetHeight, 72);
    // Has to stop the test on a mismatch, because the lines below read c.expected whenever a
    // choice exists.
    ASSERT_EQ(choice.has_value(), c.expected.has_value()) << c.name;
    if (choice) {
        EXPECT_EQ(choice->index, c.expected->index) << c.name;
        EXPECT_EQ(choice->landscape, c.expected->landscape) << c.name;
        // Sides are those after turning: a 288 x 432 paper taken as landscape is expected as 432 x
        // 288.
        EXPECT_DOUBLE_EQ(choice->width, c.expected->width) << c.name;
        EXPECT_DOUBLE_EQ(choice->height, c.expected->height) << c.name;
    }
}

// For a 288 x 432 target the fit bounds are 216 x 324 (0.75) and 360 x 540 (1.25), both included;
// 360.5 / 288 is about 1.252 and fails. Papers 0.5 point apart count as equal and the earlier
// stays, while 2 points apart lets the closer win. Narrow and wide labels differ on landscape
// targets: the narrow one takes the paper listed as landscape, the wide one takes the portrait
// paper and turns it.
INSTANTIATE_TEST_SUITE_P(
    Table, Nearest,
    ::testing::Values(
        Case{"100x150 on 4x6 as listed", papers({{612, 792}, {288, 432}}), 100 * mm, 150 * mm,
             Choice{1, false, 288, 432}},
        Case{"wide landscape label turns the only portrait paper", papers({{288, 432}}), 150 * mm, 100 * mm,
             Choice{0, true, 432, 288}},
        Case{"narrow landscape label: scan B turns a portrait paper", papers({{144, 288}}), 100 * mm, 50 * mm,
             Choice{0, true, 288, 144}},
        Case{"narrow landscape prefers a listed landscape paper", papers({{144, 288}, {288, 144}}), 100 * mm,
             50 * mm, Choice{1, false, 288, 144}},
        Case{"same size listed twice: the first stays", papers({{288, 432}, {288, 432}}), 288, 432,
             Choice{0, false, 288, 432}},
        Case{"within tolerance the earlier stays", papers({{288.5, 432}, {288, 432}}), 288, 432,
             Choice{0, false, 288.5, 432}},
        Case{"beyond tolerance the closer wins", papers({{290, 432}, {288, 432}}), 288, 432,
             Choice{1, false, 288, 432}},
        Case{"4x6 label, smallest paper A4: no fit", papers({{595.28, 841.89}, {612, 792}}), 288, 432, std::nullopt},
        Case{"narrow portrait label ignores landscape papers", papers({{432, 288}}), 288, 432, std::nullopt},
        Case{"narrow label: square paper taken as listed", papers({{300, 300}}), 288, 300,
             Choice{0, false, 300, 300}},
        Case{"papers of 1 point or less are never candidates", papers({{1, 1}, {0, 432}, {288, 432}}), 288, 432,
             Choice{2, false, 288, 432}},
        Case{"fit bounds inclusive: 1.25", papers({{360, 540}}), 288, 432, Choice{0, false, 360, 540}},
        Case{"fit bounds: just above 1.25", papers({{360.5, 540}}), 288, 432, std::nullopt},
        Case{"fit bounds inclusive: 0.75", papers({{216, 324}}), 288, 432, Choice{0, false, 216, 324}},
        Case{"a failing best is not replaced by the second best", papers({{250, 700}, {200, 330}}), 288, 432,
             std::nullopt},
        Case{"wide A4 label on A4 and Letter", papers({{612, 792}, {595.28, 841.89}}), 210 * mm, 297 * mm,
             Choice{1, false, 595.28, 841.89}},
        Case{"wide tie: the paper listed in portrait wins for a portrait target",
             papers({{842, 595}, {595, 842}}), 595, 842, Choice{1, false, 595, 842}},
        Case{"wide tie: a landscape target takes the paper turned from portrait",
             papers({{842, 595}, {595, 842}}), 842, 595, Choice{1, true, 842, 595}},
        Case{"wide: nothing fits", papers({{144, 288}}), 600, 800, std::nullopt},
        Case{"empty list", papers({}), 288, 432, std::nullopt},
        Case{"zero target never fits", papers({{288, 432}}), 0, 432, std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

// The second paper matches exactly, yet the first stays. A tolerance fixed at a hundredth of an
// inch in points, 0.72, would be less than the 1 dot between them and would give index 1.
TEST(Nearest, ToleranceFollowsUnits)
{
    // In dots at 203 per inch, 1 dot apart is within 2.03 dots.
    const auto choice = PaperMatching::nearest(papers({{813, 1218}, {812, 1218}}), 812, 1218, 203);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->index, 0);
}

} // namespace
