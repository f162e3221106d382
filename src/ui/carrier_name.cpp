/*
 * Looks a carrier key up in a short fixed table and hands back its display name.
 */
#include "carrier_name.h"

#include <utility>

std::optional<QString> CarrierName::display(const std::optional<QString>& key)
{
    if (!key || key->isEmpty())
        return std::nullopt;
    static const std::pair<QStringView, QStringView> names[] {
        { u"auspost", u"Australia Post" },
        { u"auspost_mypost", u"MyPost Business" },
        { u"startrack", u"StarTrack" },
        { u"fedex", u"FedEx" },
        { u"tge_ipec", u"Team Global Express" },
        { u"tnt_au", u"TNT" },
        { u"aramex", u"Aramex" },
        { u"dhl_express", u"DHL Express" },
    };
    for (const auto& [carrier, name] : names) {
        // The comparison is exact and case-sensitive, so "FEDEX" would not match "fedex" and would
        // come back as it is.
        if (*key == carrier)
            return name.toString();
    }
    return key;
}
