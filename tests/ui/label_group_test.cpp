/*
 * Checks how label type rows are gathered into titled groups: which groups appear, in what order,
 * and how a title is made from the raw group string. The row helper builds small rows whose keys
 * show where each one ended up.
 */
#include "label_group.h"

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

LabelTypeRow row(const QString& key, const QString& group)
{
    return LabelTypeRow { key, key.toUpper(), std::nullopt, std::nullopt, group };
}

TEST(LabelGroup, FixedGroupsFirstThenOthersSortedAndCapitalised)
{
    // Groups match on the exact string: "Domestic" is not the fixed "domestic", so it forms a
    // second group with the same title, sorted among the others.
    const QList<LabelTypeRow> rows {
        row(u"e1"_s, u"express"_s),
        row(u"o1"_s, u"other"_s),
        row(u"d1"_s, u"domestic"_s),
        row(u"i1"_s, u"international"_s),
        row(u"d2"_s, u"domestic"_s),
        row(u"b1"_s, u"bulk freight"_s),
        row(u"z1"_s, u"Zeta"_s),
        row(u"u1"_s, u"Domestic"_s),
    };
    const QList<LabelGroup> groups = LabelGroup::fromRows(rows);
    QStringList titles;
    for (const LabelGroup& group : groups)
        titles << group.title;
    // Plain string order puts upper case before lower case.
    EXPECT_EQ(titles,
        (QStringList { u"Domestic"_s, u"International"_s, u"Other"_s, u"Domestic"_s, u"Zeta"_s,
            u"Bulk Freight"_s, u"Express"_s }));
    // d1 and d2 keep their input order, although i1 stands between them.
    ASSERT_EQ(groups[0].rows.size(), 2);
    EXPECT_EQ(groups[0].rows[0].key, u"d1");
    EXPECT_EQ(groups[0].rows[1].key, u"d2");
}

TEST(LabelGroup, OnlyGroupsWithRowsAppear)
{
    EXPECT_TRUE(LabelGroup::fromRows({}).isEmpty());
    const QList<LabelGroup> groups
        = LabelGroup::fromRows({ row(u"e"_s, u"express"_s), row(u"d"_s, u"domestic"_s) });
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].title, u"Domestic");
    EXPECT_EQ(groups[1].title, u"Express");
}

TEST(LabelGroup, CapitalisesEachWord)
{
    // The rest of a word is lowered, so "EXPRESS" gives "Express". Spaces, tabs and newlines are
    // kept and start a new word; a hyphen does not.
    const std::pair<QString, QString> cases[] {
        { u"express"_s, u"Express"_s },
        { u"EXPRESS post"_s, u"Express Post"_s },
        { u"two\twords\nthree"_s, u"Two\tWords\nThree"_s },
        { u"  spaced  out "_s, u"  Spaced  Out "_s },
        { u"same-day"_s, u"Same-day"_s },
        { u""_s, u""_s },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(LabelGroup::capitalized(text), expected) << text.toStdString();
}

} // namespace
