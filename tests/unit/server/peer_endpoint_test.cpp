/*
 * Checks which peers count as this computer. The helpers build a PeerEndpoint from an IPv4
 * address, an IPv6 address or a host name, and a table pairs each with the expected answer; the
 * last test reads the peer from an open socket.
 */
#include "peer_endpoint.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {
// The text has to be a numeric address, as inet_pton resolves no names. The result is copied into
// sockaddr_storage because fromSockaddr takes the family-neutral type.
PeerEndpoint ipv4(const char* text)
{
    sockaddr_storage storage{};
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, text, &in.sin_addr);
    std::memcpy(&storage, &in, sizeof in);
    return PeerEndpoint::fromSockaddr(storage);
}

PeerEndpoint ipv6(const char* text)
{
    sockaddr_storage storage{};
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &in6.sin6_addr);
    std::memcpy(&storage, &in6, sizeof in6);
    return PeerEndpoint::fromSockaddr(storage);
}

PeerEndpoint name(const char16_t* host)
{
    return PeerEndpoint{PeerEndpoint::Name{QString::fromUtf16(host)}};
}

struct Case {
    const char* label;
    PeerEndpoint peer;
    bool loopback;
};

TEST(IsLoopback, OnlyThisComputerIsAccepted)
{
    const Case cases[] = {
        {"127.0.0.1", ipv4("127.0.0.1"), true},
        {"127.255.0.9 (all of 127/8)", ipv4("127.255.0.9"), true},
        {"::1", ipv6("::1"), true},
        {"name localhost", name(u"localhost"), true},
        {"name 127.0.0.1", name(u"127.0.0.1"), true},
        {"name ::1", name(u"::1"), true},
        {"name LOCALHOST (case-sensitive)", name(u"LOCALHOST"), false},
        {"name example.com", name(u"example.com"), false},
        {"IPv4-mapped ::ffff:127.0.0.1", ipv6("::ffff:127.0.0.1"), false},
        {"::2", ipv6("::2"), false},
        {"::", ipv6("::"), false},
        {"1::1", ipv6("1::1"), false},
        {"10.0.0.1", ipv4("10.0.0.1"), false},
        {"128.0.0.1", ipv4("128.0.0.1"), false},
        {"0.0.0.0", ipv4("0.0.0.0"), false},
        {"another endpoint kind", PeerEndpoint{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isLoopback(c.peer), c.loopback) << c.label;
}

TEST(IsLoopback, ReadsThePeerOfARealSocket)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // A Unix socket has no host-and-port peer: refused.
    EXPECT_FALSE(isLoopback(PeerEndpoint::ofSocket(pair[0])));
    ::close(pair[0]);
    ::close(pair[1]);
}
} // namespace
