/*
 * Tests which texts count as a well-formed pairing token: after trimming, 32 to 256 characters
 * counted as grapheme clusters, at most 1,024 bytes of UTF-8, and no white space or control
 * characters inside. A table probes the limits from both sides. CR LF gets its own test because it
 * forms a single cluster, and the last test checks the Qt classification of white space that the
 * rule depends on.
 */
#include "pairing_token.h"

#include <QChar>

#include <gtest/gtest.h>

#include <set>

using namespace Qt::StringLiterals;

namespace {

QString repeated(const QString& unit, int count)
{
    return unit.repeated(count);
}

struct ShapeCase {
    const char* name;
    QString token;
    bool wellFormed;
};

// One flag is 8 bytes of UTF-8, so 128 flags make exactly 1,024 bytes and 129 make 1,032: for
// flags the byte limit applies long before 256 characters.
const QString flag = u"\U0001F1E9\U0001F1EA"_s;           // 🇩🇪: two regional indicators
// 3 bytes of UTF-8 each: 257 of them are only 771 bytes, so that row is refused for its character
// count, not its size.
const QString accented = u"e\u0301"_s;                     // e + combining acute
// Three emoji of 4 bytes and two joiners of 3 bytes make 18 bytes for one character; the 32 that
// must pass take 576 bytes.
const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // ZWJ sequence
const QString crlf = u"\r\n"_s;                            // one cluster, and white space

TEST(PairingTokenTest, IsWellFormed)
{
    // The "inner" rows put one character between two halves of 32, giving 65 in all. Length is
    // therefore no reason to refuse them, only the inserted character is.
    const QString t64 = repeated(u"a"_s, 64);
    const std::vector<ShapeCase> cases = {
        { "empty", QString(), false },
        { "31", repeated(u"a"_s, 31), false },
        { "32", repeated(u"a"_s, 32), true },
        { "256", repeated(u"a"_s, 256), true },
        { "257", repeated(u"a"_s, 257), false },
        { "very long", repeated(u"a"_s, 100000), false },
        { "64", t64, true },
        { "inner space", t64.left(32) + u' ' + t64.mid(32), false },
        { "inner tab", t64.left(32) + u'\t' + t64.mid(32), false },
        { "inner line break", t64.left(32) + u'\n' + t64.mid(32), false },
        { "inner no-break space", t64.left(32) + u'\u00a0' + t64.mid(32), false },
        { "inner ideographic space", t64.left(32) + u'\u3000' + t64.mid(32), false },
        { "inner line separator", t64.left(32) + u'\u2028' + t64.mid(32), false },
        { "inner next line", t64.left(32) + u'\u0085' + t64.mid(32), false },
        // Control characters could not travel in a header.
        { "inner bell", t64.left(32) + u'\u0007' + t64.mid(32), false },
        { "inner escape", t64.left(32) + u'\u001b' + t64.mid(32), false },
        { "inner delete", t64.left(32) + u'\u007f' + t64.mid(32), false },
        { "inner NUL", t64.left(32) + QChar(0) + t64.mid(32), false },
        { "trailing NUL", t64 + QChar(0), false },
        { "inner C1 control", t64.left(32) + u'\u0090' + t64.mid(32), false },
        { "leading and trailing line breaks", u"\r\n\n"_s + t64 + u"\n\r\n"_s, true },
        { "leading and trailing unicode spaces", u"\u3000\u2003\t"_s + t64 + u"\u00a0\u2029"_s, true },
        { "31 + padding", u"   "_s + repeated(u"a"_s, 31) + u"   "_s, false },
        // Zero-width space is not White_Space: it counts as a character.
        { "zero-width space inside", repeated(u"a"_s, 31) + u'\u200b', true },
        // Grapheme clusters count as one character each.
        { "32 flags", repeated(flag, 32), true },
        { "31 flags", repeated(flag, 31), false },
        // At most 1,024 bytes of UTF-8, whatever the character count.
        { "128 flags (1,024 bytes)", repeated(flag, 128), true },
        { "129 flags", repeated(flag, 129), false },
        { "256 flags", repeated(flag, 256), false },
        { "32 letters carrying 40,000 marks each", repeated(u"a"_s + repeated(u"\u0301"_s, 40000), 32), false },
        { "32 accented", repeated(accented, 32), true },
        { "31 accented", repeated(accented, 31), false },
        { "256 accented", repeated(accented, 256), true },
        { "257 accented", repeated(accented, 257), false },
        { "31 families", repeated(family, 31), false },
        { "32 families", repeated(family, 32), true },
        { "31 letters + one flag", repeated(u"a"_s, 31) + flag, true },
        { "non-BMP letters", repeated(u"\U0001D400"_s, 32), true },
    };
    for (const ShapeCase& c : cases)
        EXPECT_EQ(PairingToken::isWellFormed(c.token), c.wellFormed) << c.name;
}

TEST(PairingTokenTest, CrLfInsideIsWhiteSpaceEvenAsOneCluster)
{
    // 20 + 1 + 20 gives 41 clusters, so the length is fine and the refusal must come from the line
    // break. A check that only looked at clusters of a single code point would miss it.
    const QString t = repeated(u"a"_s, 20) + crlf + repeated(u"a"_s, 20);
    EXPECT_FALSE(PairingToken::isWellFormed(t));
}

// The shape rule and the trimming lean on QChar::isSpace being exactly the
// Unicode White_Space set, none of which lies outside the BMP.
TEST(PairingTokenTest, QtSpaceIsUnicodeWhiteSpace)
{
    const std::set<char32_t> whiteSpace = { 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000,
                                            0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                            0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000 };
    for (char32_t c = 0; c <= 0x10ffff; ++c) {
        // A failure added here does not end the loop, so one run lists each code point on which Qt
        // and the set disagree.
        if (QChar::isSpace(c) != (whiteSpace.count(c) == 1))
            ADD_FAILURE() << std::hex << unsigned(c);
    }
    for (char32_t c : whiteSpace) {
        // Trimming has to agree with isSpace: each white-space character is placed on both sides
        // of the x and must disappear from both.
        const QString spaced = QString::fromUcs4(&c, 1) + u"x"_s + QString::fromUcs4(&c, 1);
        EXPECT_EQ(spaced.trimmed(), u"x"_s) << std::hex << unsigned(c);
    }
}

} // namespace
