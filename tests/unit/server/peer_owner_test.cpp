/*
 * Checks that the user owning the other end of a TCP connection can be found from the connection's
 * two addresses. Each test opens a loopback connection within this process, so the right answer is
 * known: the process's own user. The same cases run over every lookup method and both address
 * families, and failures have to come back as a text, not a user id.
 */
#include "peer_owner.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace {
using namespace Qt::StringLiterals;

// A real loopback connection inside this process: the accepted end and the
// client's end, both owned by this process's user.
struct LoopbackPair {
    int listener = -1;
    int client = -1;
    int accepted = -1;

    // Stops at the first step that fails and leaves accepted at -1, which tests read as no
    // loopback being available.
    explicit LoopbackPair(int family)
    {
        listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one; getsockname below reads it
        // back for connect.
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *in;
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            length = sizeof *in6;
        }
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0)
            return;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Doesn't deadlock on one thread: the kernel completes the handshake through the listen
        // backlog before accept is called.
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0)
            return;
        accepted = ::accept(listener, nullptr, nullptr);
    }
    ~LoopbackPair()
    {
        for (int fd : {listener, client, accepted}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
};

struct Method {
    const char* name;
    std::function<PeerOwner::Result(const PeerOwner::AddressPair&)> lookup;
};

void PrintTo(const Method& m, std::ostream* os) { *os << m.name; }

class PeerOwnerTest : public ::testing::TestWithParam<std::tuple<Method, int>> {};

TEST_P(PeerOwnerTest, FindsTheOwnerOfTheExactPeerSocket)
{
    const auto& [method, family] = GetParam();
    LoopbackPair pair(family);
    if (pair.accepted < 0)
        GTEST_SKIP() << "no loopback for this address family here";
    const auto addresses = PeerOwner::AddressPair::ofSocket(pair.accepted);
    ASSERT_TRUE(addresses);

    const PeerOwner::Result found = method.lookup(*addresses);
    // The message is evaluated only on failure, when the variant does hold the text; otherwise
    // std::get would throw.
    ASSERT_TRUE(std::holds_alternative<uid_t>(found)) << std::get<QString>(found).toStdString();
    EXPECT_EQ(std::get<uid_t>(found), ::getuid());

    // A peer that half-closed its side is still found.
    ::shutdown(pair.client, SHUT_WR);
    const PeerOwner::Result halfClosed = method.lookup(*addresses);
    ASSERT_TRUE(std::holds_alternative<uid_t>(halfClosed)) << std::get<QString>(halfClosed).toStdString();

    // The same pair with another peer port names no socket: an error, never
    // a guess.
    PeerOwner::AddressPair stranger = *addresses;
    // Only the peer port changes, to 1, or to 2 if it already was 1, so a lookup that matched on
    // addresses alone would be caught.
    auto* port = family == AF_INET ? &reinterpret_cast<sockaddr_in*>(&stranger.peer)->sin_port
                                   : &reinterpret_cast<sockaddr_in6*>(&stranger.peer)->sin6_port;
    *port = htons(quint16(ntohs(*port) == 1 ? 2 : 1));
    EXPECT_TRUE(std::holds_alternative<QString>(method.lookup(stranger)));
    // ...and a failed question leaves the next one answered.
    EXPECT_TRUE(std::holds_alternative<uid_t>(method.lookup(*addresses)));
}

// One lookup object for every case, as the server keeps it.
PeerOwner::Result keptSocketLookup(const PeerOwner::AddressPair& pair)
{
    // Static, so later cases reuse the object after earlier ones made it fail with an unknown
    // port.
    static PeerOwnerLookup lookup;
    return lookup.ofPair(pair);
}

// Three methods times two families gives six runs of the test.
INSTANTIATE_TEST_SUITE_P(
    Methods, PeerOwnerTest,
    ::testing::Combine(::testing::Values(Method{"sock_diag", &PeerOwner::viaSocketDiag},
                                         Method{"kept_sock_diag", &keptSocketLookup},
                                         Method{"proc_net", [](const PeerOwner::AddressPair& p) {
                                                    // Wrapped in a lambda because viaProcNet has a
                                                    // second parameter, the folder to read, and a
                                                    // function pointer doesn't carry its default.
                                                    return PeerOwner::viaProcNet(p);
                                                }}),
                       ::testing::Values(AF_INET, AF_INET6)));

TEST(PeerOwner, AnUnreadableProcTableIsAnError)
{
    LoopbackPair pair(AF_INET);
    ASSERT_GE(pair.accepted, 0);
    const auto addresses = PeerOwner::AddressPair::ofSocket(pair.accepted);
    ASSERT_TRUE(addresses);
    // An empty folder stands in for the proc tables, so opening the tcp table fails and the error
    // has to name it.
    QTemporaryDir empty;
    const PeerOwner::Result result = PeerOwner::viaProcNet(*addresses, empty.path());
    ASSERT_TRUE(std::holds_alternative<QString>(result));
    EXPECT_TRUE(std::get<QString>(result).contains(u"/tcp"_s));
}

TEST(PeerOwner, ANonSocketIsAnError)
{
    EXPECT_TRUE(std::holds_alternative<QString>(PeerOwner::ofConnection(-1)));
}

} // namespace
