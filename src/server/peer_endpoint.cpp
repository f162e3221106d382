/*
 * Reads a socket's remote address into IPv4 or IPv6 bytes and judges whether it is loopback. A
 * failed lookup or another address family leaves Other, which isLoopback refuses, so an unreadable
 * peer doesn't count as local.
 */
#include "peer_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

PeerEndpoint PeerEndpoint::fromSockaddr(const sockaddr_storage& address)
{
    PeerEndpoint peer;
    if (address.ss_family == AF_INET) {
        sockaddr_in in{};
        // Copied rather than read through a cast pointer, which would break aliasing rules. The
        // address is in network order, so bytes[0] is the 127 of 127.0.0.1.
        std::memcpy(&in, &address, sizeof in);
        IPv4 v4{};
        std::memcpy(v4.bytes.data(), &in.sin_addr, 4);
        peer.host = v4;
    } else if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        IPv6 v6{};
        std::memcpy(v6.bytes.data(), &in6.sin6_addr, 16);
        peer.host = v6;
    }
    return peer;
}

PeerEndpoint PeerEndpoint::ofSocket(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return fromSockaddr(address);
}

bool isLoopback(const PeerEndpoint& peer)
{
    if (const auto* name = std::get_if<PeerEndpoint::Name>(&peer.host))
        return name->host == u"localhost" || name->host == u"127.0.0.1" || name->host == u"::1";
    if (const auto* v4 = std::get_if<PeerEndpoint::IPv4>(&peer.host))
        return v4->bytes[0] == 127;
    if (const auto* v6 = std::get_if<PeerEndpoint::IPv6>(&peer.host))
        return std::all_of(v6->bytes.begin(), v6->bytes.end() - 1, [](std::uint8_t b) { return b == 0; })
            && v6->bytes[15] == 1;
    return false;
}
