/*
 * Decides by text alone whether a Host header value names loopback; no name is resolved and no
 * state is kept. A value opening with a bracket must begin with [::1]; any other is split at its
 * first colon. The port part has to pass before the name is compared with localhost or read as
 * four octets.
 */
#include "host_header.h"

#include <optional>

namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// 0-255 as plain decimal; leading zeros are refused since some parsers
// read them as octal.
std::optional<int> octet(QStringView text)
{
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= 255 ? std::optional(value) : std::nullopt;
}

bool isLoopbackIPv4(QStringView text)
{
    int parts = 0;
    // The tokenizer keeps empty parts and octet refuses them, so "127..0.1" fails; "127.1" yields
    // two parts and fails the final count.
    for (const QStringView part : text.tokenize(u'.')) {
        const auto value = octet(part);
        if (!value || (parts == 0 && *value != 127))
            return false;
        ++parts;
    }
    return parts == 4;
}

// Empty, or ":" and a decimal port of 1 to 5 digits no larger than 65535.
bool isPortSuffix(QStringView text)
{
    if (text.isEmpty())
        return true;
    if (text.front() != u':' || text.size() < 2 || text.size() > 6)
        return false;
    int value = 0;
    for (const QChar c : text.sliced(1)) {
        if (!isDigit(c))
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= 65535;
}

} // namespace

bool HostHeader::namesLoopback(QStringView host)
{
    if (host.startsWith(u'[')) {
        constexpr QStringView ipv6Loopback = u"[::1]";
        return host.startsWith(ipv6Loopback) && isPortSuffix(host.sliced(ipv6Loopback.size()));
    }
    const qsizetype colon = host.indexOf(u':');
    const QStringView name = colon < 0 ? host : host.first(colon);
    // The colon stays with the port so that isPortSuffix can tell "localhost" from "localhost:",
    // which it refuses.
    const QStringView port = colon < 0 ? QStringView() : host.sliced(colon);
    if (!isPortSuffix(port))
        return false;
    return name.compare(u"localhost", Qt::CaseInsensitive) == 0 || isLoopbackIPv4(name);
}
