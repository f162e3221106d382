/*
 * Pins how a bearer credential is read from an authorization header value and from a whole
 * request. The first test runs a table of values through parseBearer, where nullopt going in means
 * no header and nullopt coming out means no usable credential. The second starts from a request's
 * header map and checks which key bearerOf finds. The tests need no server and share no state.
 */
#include "bearer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct BearerCase {
    const char* name;
    std::optional<QString> value;
    std::optional<QString> credential;
};

TEST(BearerTest, ParseBearer)
{
    // Only a plain space ends the scheme, so a tab or no-break space after "Bearer" is refused.
    // Trimming at the ends takes tabs and Unicode space separators but leaves line breaks.
    const std::vector<BearerCase> cases = {
        { "none", std::nullopt, std::nullopt },
        { "empty", u""_s, std::nullopt },
        { "plain", u"Bearer abc"_s, u"abc"_s },
        { "lower case", u"bearer abc"_s, u"abc"_s },
        { "upper case", u"BEARER abc"_s, u"abc"_s },
        { "mixed case", u"bEaReR abc"_s, u"abc"_s },
        { "several spaces", u"Bearer    abc"_s, u"abc"_s },
        { "space inside credential", u"Bearer abc def"_s, u"abc def"_s },
        { "outer spaces and tabs", u" \t Bearer abc \t "_s, u"abc"_s },
        { "unicode space separators", u"\u00a0\u3000Bearer abc\u2003\u202f"_s, u"abc"_s },
        { "space then tab", u"Bearer \tabc"_s, u"abc"_s },
        { "scheme alone", u"Bearer"_s, std::nullopt },
        { "scheme and spaces", u"Bearer   "_s, std::nullopt },
        { "other scheme", u"Basic abc"_s, std::nullopt },
        { "scheme prefix", u"Bearerx abc"_s, std::nullopt },
        { "tab instead of space", u"Bearer\tabc"_s, std::nullopt },
        { "no-break space instead of space", u"Bearer\u00a0abc"_s, std::nullopt },
        { "leading line break stays", u"\nBearer abc"_s, std::nullopt },
        { "trailing line break stays", u"Bearer abc\n"_s, u"abc\n"_s },
        { "non-ASCII credential", u"Bearer t\u00f8ken"_s, u"t\u00f8ken"_s },
    };
    for (const BearerCase& c : cases)
        EXPECT_EQ(parseBearer(c.value), c.credential) << c.name;
}

TEST(BearerTest, BearerOfRequest)
{
    HttpRequest request;
    EXPECT_EQ(bearerOf(request), std::nullopt);

    request.headers[u"authorization"_s] = u"Bearer abc"_s;
    EXPECT_EQ(bearerOf(request), u"abc"_s);

    request.headers[u"authorization"_s] = u"Basic abc"_s;
    EXPECT_EQ(bearerOf(request), std::nullopt);

    HttpRequest capitalised;
    capitalised.headers[u"Authorization"_s] = u"Bearer xyz"_s;
    EXPECT_EQ(bearerOf(capitalised), u"xyz"_s);
    // With both spellings in the map the lower-case key wins: "abc" comes back, not "xyz".
    capitalised.headers[u"authorization"_s] = u"Bearer abc"_s;
    EXPECT_EQ(bearerOf(capitalised), u"abc"_s);
}

} // namespace
