/*
 * Checks that PaperName::display gives 100x150 a readable form, turns an empty hint into none and
 * returns the other hints tried unchanged.
 */
#include "paper_name.h"

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

TEST(PaperName, DisplaysTheKnownHintAndPassesOthersThrough)
{
    struct Case {
        std::optional<QString> hint;
        std::optional<QString> shown;
    };
    // The capital X and the leading blank catch any case folding or trimming before the match.
    const Case cases[] {
        { std::nullopt, std::nullopt },
        { u""_s, std::nullopt },
        { u"100x150"_s, u"100 × 150 mm"_s },
        { u"100X150"_s, u"100X150"_s },
        { u" 100x150"_s, u" 100x150"_s },
        { u"A4"_s, u"A4"_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint.value_or(u"(none)"_s).toStdString());
        EXPECT_EQ(PaperName::display(c.hint), c.shown);
    }
}

} // namespace
