#pragma once

#include <QString>

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <variant>

// Which Unix user owns the other end of an accepted loopback TCP
// connection. Loopback is shared by every account on the computer, so the
// peer address alone does not say whose browser is calling.
class PeerOwner {
public:
    // Both ends of a connected socket, as the kernel names them.
    struct AddressPair {
        sockaddr_storage local{};
        sockaddr_storage peer{};
        static std::optional<AddressPair> ofSocket(int fd);
    };
    // The owner's uid, or why it could not be found.
    using Result = std::variant<uid_t, QString>;

    // The kernel's socket diagnostics first (an exact lookup of the peer's
    // socket by the address pair), /proc/net/tcp and tcp6 when that is not
    // available. Never guesses: a socket that is not found is an error.
    static Result ofConnection(int fd);

    static Result viaSocketDiag(const AddressPair& pair);
    static Result viaProcNet(const AddressPair& pair, const QString& procNetDirectory = QStringLiteral("/proc/net"));
};

// The same lookup for a server that asks once per connection: keeps one
// sock_diag socket open instead of opening one per question.
class PeerOwnerLookup {
public:
    PeerOwnerLookup() = default;
    ~PeerOwnerLookup();
    PeerOwnerLookup(const PeerOwnerLookup&) = delete;
    PeerOwnerLookup& operator=(const PeerOwnerLookup&) = delete;

    PeerOwner::Result ofPair(const PeerOwner::AddressPair& pair);

private:
    int m_netlink = -1;
    std::uint32_t m_sequence = 0;
};
