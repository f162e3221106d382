#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <variant>

struct sockaddr_storage;

// The remote end of an accepted connection.
struct PeerEndpoint {
    struct Name {
        QString host;
    };
    struct IPv4 {
        std::array<std::uint8_t, 4> bytes;
    };
    struct IPv6 {
        std::array<std::uint8_t, 16> bytes;
    };
    struct Other {};
    std::variant<Name, IPv4, IPv6, Other> host = Other{};

    static PeerEndpoint fromSockaddr(const sockaddr_storage& address);
    // The peer of a connected socket; Other when it cannot be read.
    static PeerEndpoint ofSocket(int fd);
};

// Only this computer may talk to the agent: 127.0.0.0/8, ::1 and the names
// "localhost", "127.0.0.1", "::1". An IPv4-mapped IPv6 address is refused.
bool isLoopback(const PeerEndpoint& peer);
