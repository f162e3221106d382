/*
 * Runs CarrierName::display over a table of optional keys: known keys become carrier names,
 * unknown ones come back unchanged, and a missing key and an empty one both give no name.
 */
#include "carrier_name.h"

#include <gtest/gtest.h>

namespace {
using namespace Qt::StringLiterals;

TEST(CarrierName, NamesKnownCarriersAndShowsOtherKeysUnchanged)
{
    struct Case {
        std::optional<QString> key;
        std::optional<QString> shown;
    };
    const Case cases[] {
        { std::nullopt, std::nullopt },
        { u""_s, std::nullopt },
        { u"auspost"_s, u"Australia Post"_s },
        { u"auspost_mypost"_s, u"MyPost Business"_s },
        { u"startrack"_s, u"StarTrack"_s },
        { u"fedex"_s, u"FedEx"_s },
        { u"tge_ipec"_s, u"Team Global Express"_s },
        { u"tnt_au"_s, u"TNT"_s },
        { u"aramex"_s, u"Aramex"_s },
        { u"dhl_express"_s, u"DHL Express"_s },
        { u"AusPost"_s, u"AusPost"_s }, // keys are exact
        { u"ups"_s, u"ups"_s },
    };
    for (const Case& c : cases) {
        // A missing key is traced as "(none)", which keeps it apart from the empty key in a
        // failure message.
        SCOPED_TRACE(c.key.value_or(u"(none)"_s).toStdString());
        EXPECT_EQ(CarrierName::display(c.key), c.shown);
    }
}

} // namespace
