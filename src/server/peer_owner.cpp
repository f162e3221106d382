/*
 * Finds which Unix user owns the far end of a TCP connection within this machine. The two
 * addresses of the accepted socket are looked up with their ends swapped, because the peer's own
 * socket has the peer's address as its local side. The kernel's sock_diag interface is asked
 * first; if it yields no uid, the tables under /proc/net are read. A result is a uid or a text
 * saying why there is none. PeerOwnerLookup keeps its netlink socket between questions and drops
 * it after one that gave no uid.
 */
#include "peer_owner.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
// The peer's own socket is established, or half-closed by the peer after
// it sent its request (FIN_WAIT1/2). A socket in TIME_WAIT or an orphan has
// no owner worth trusting.
constexpr std::array<int, 3> ownedStates{TCP_ESTABLISHED, TCP_FIN_WAIT1, TCP_FIN_WAIT2};
constexpr int replyTimeoutMs = 1000;

bool isOwnedState(int state)
{
    return std::find(ownedStates.begin(), ownedStates.end(), state) != ownedStates.end();
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Address (4 words in network order) and port of a socket address.
struct Endpoint {
    int family = AF_UNSPEC;
    std::array<std::uint32_t, 4> words{};
    std::uint16_t portNetworkOrder = 0;
};

Endpoint endpointOf(const sockaddr_storage& address)
{
    Endpoint endpoint;
    endpoint.family = address.ss_family;
    if (address.ss_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        // IPv4 fills one word and leaves the other three zero, so all four can be copied into a
        // request whatever the family.
        endpoint.words[0] = in.sin_addr.s_addr;
        endpoint.portNetworkOrder = in.sin_port;
    } else if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        std::memcpy(endpoint.words.data(), &in6.sin6_addr, 16);
        endpoint.portNetworkOrder = in6.sin6_port;
    }
    return endpoint;
}

// Closes its descriptor at the end of the scope, unless it is negative. Copies are forbidden
// because two owners would close the same number twice, the second time perhaps after it was
// reused.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// How /proc/net/tcp prints an endpoint: each 32-bit word of the address as
// the kernel holds it, in hex, then the port in host order.
QByteArray procNetText(const Endpoint& endpoint)
{
    QByteArray text;
    const int words = endpoint.family == AF_INET ? 1 : 4;
    for (int i = 0; i < words; ++i)
        text += QByteArray::number(endpoint.words[size_t(i)], 16).toUpper().rightJustified(8, '0');
    text += ':' + QByteArray::number(ntohs(endpoint.portNetworkOrder), 16).toUpper().rightJustified(4, '0');
    return text;
}
} // namespace

std::optional<PeerOwner::AddressPair> PeerOwner::AddressPair::ofSocket(int fd)
{
    AddressPair pair;
    socklen_t length = sizeof pair.local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&pair.local), &length) != 0)
        return std::nullopt;
    // getsockname has overwritten the length with the size of the local address, so it must be set
    // again.
    length = sizeof pair.peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&pair.peer), &length) != 0)
        return std::nullopt;
    return pair;
}

PeerOwner::Result PeerOwner::ofConnection(int fd)
{
    const auto pair = AddressPair::ofSocket(fd);
    if (!pair)
        return QStringLiteral("the connection's addresses are unreadable (") + errnoText(errno) + QLatin1Char(')');
    // This lookup lives for one question, so its netlink socket is opened and closed within the
    // call.
    return PeerOwnerLookup().ofPair(*pair);
}

namespace {
int openSocketDiag()
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd >= 0) {
        timeval timeout{0, replyTimeoutMs * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    return fd;
}

// One question on an open sock_diag socket. Answers to earlier questions
// (one that timed out, say) carry another sequence number and are skipped.
PeerOwner::Result askSocketDiag(int netlink, std::uint32_t sequence, const PeerOwner::AddressPair& pair)
{
    const Endpoint peer = endpointOf(pair.peer);
    const Endpoint local = endpointOf(pair.local);
    if (peer.family != AF_INET && peer.family != AF_INET6)
        return QStringLiteral("not a TCP/IP connection");

    // The peer's socket has the peer's address as its source and ours as
    // its destination. Without NLM_F_DUMP the kernel looks up exactly it.
    struct {
        // The request has to follow the header directly, as netlink expects the payload there;
        // nlmsg_len covers both.
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = std::uint8_t(peer.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // One bit per TCP state: states 1, 4 and 5 give 0x32. The state in the answer is still tested
    // below.
    for (int state : ownedStates)
        message.request.idiag_states |= 1u << state;
    message.request.id.idiag_sport = peer.portNetworkOrder;
    message.request.id.idiag_dport = local.portNetworkOrder;
    std::memcpy(message.request.id.idiag_src, peer.words.data(), sizeof message.request.id.idiag_src);
    std::memcpy(message.request.id.idiag_dst, local.words.data(), sizeof message.request.id.idiag_dst);
    // Stands for "no particular cookie". Other values would have to match the socket's own cookie,
    // or the kernel would answer with an error.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // nl_pid stays zero, which addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return errnoText(errno);

    alignas(nlmsghdr) char buffer[8192];
    // A datagram holding only skipped messages leads to another recv; the loop ends with an answer
    // to this question or a receive error.
    for (;;) {
        ssize_t length;
        do {
            length = ::recv(netlink, buffer, sizeof buffer, 0);
        } while (length < 0 && errno == EINTR);
        if (length < 0)
            return errnoText(errno);

        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, unsigned(length));
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_seq != sequence)
                continue;
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                // Netlink reports a failure as a negative errno, -2 for ENOENT, hence the sign
                // change. Zero is a bare acknowledgement that names no socket.
                return error->error == 0 ? QStringLiteral("no answer") : errnoText(-error->error);
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                continue;
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // The answer must name the same ports and addresses before its uid counts. An IPv4
            // address fills only the first 4 bytes, so no more are compared.
            const bool samePair = found->id.idiag_sport == peer.portNetworkOrder
                && found->id.idiag_dport == local.portNetworkOrder
                && std::memcmp(found->id.idiag_src, peer.words.data(), peer.family == AF_INET ? 4 : 16) == 0
                && std::memcmp(found->id.idiag_dst, local.words.data(), local.family == AF_INET ? 4 : 16) == 0;
            if (!samePair)
                return QStringLiteral("the kernel answered for another socket");
            // The kernel reports a socket in TIME_WAIT with uid 0, which would otherwise read as
            // root.
            if (!isOwnedState(found->idiag_state))
                return QStringLiteral("the peer socket is in TCP state ") + QString::number(found->idiag_state);
            return uid_t(found->idiag_uid);
        }
    }
}

PeerOwner::Result eitherLookup(const PeerOwner::Result& diag, const PeerOwner::AddressPair& pair)
{
    // /proc/net is read only when sock_diag gave no uid. If both fail, the two reasons are joined,
    // so a log shows why each way failed.
    if (std::holds_alternative<uid_t>(diag))
        return diag;
    const PeerOwner::Result proc = PeerOwner::viaProcNet(pair);
    if (std::holds_alternative<uid_t>(proc))
        return proc;
    return QStringLiteral("sock_diag: ") + std::get<QString>(diag) + QStringLiteral("; /proc/net: ")
        + std::get<QString>(proc);
}
} // namespace

PeerOwner::Result PeerOwner::viaSocketDiag(const AddressPair& pair)
{
    FileDescriptor netlink(openSocketDiag());
    if (netlink.get() < 0)
        return errnoText(errno);
    // A fixed sequence number will do, since this new socket has no earlier questions.
    return askSocketDiag(netlink.get(), 1, pair);
}

PeerOwnerLookup::~PeerOwnerLookup()
{
    if (m_netlink >= 0)
        ::close(m_netlink);
}

PeerOwner::Result PeerOwnerLookup::ofPair(const PeerOwner::AddressPair& pair)
{
    // Opened at the first question, and again after a failed one has closed it.
    if (m_netlink < 0)
        m_netlink = openSocketDiag();
    // The growing sequence number sets this question apart from earlier ones on the same socket.
    // When the open fails, openSocketDiag makes no further call, so errno still tells why.
    PeerOwner::Result diag = m_netlink < 0 ? PeerOwner::Result(errnoText(errno))
                                           : askSocketDiag(m_netlink, ++m_sequence, pair);
    if (!std::holds_alternative<uid_t>(diag) && m_netlink >= 0) {
        // A socket that failed once is not trusted with the next question.
        ::close(m_netlink);
        // Makes the next question open a new socket. Even a well-formed answer without a uid, such
        // as one with an unwanted TCP state, ends up here.
        m_netlink = -1;
    }
    return eitherLookup(diag, pair);
}

PeerOwner::Result PeerOwner::viaProcNet(const AddressPair& pair, const QString& procNetDirectory)
{
    const Endpoint peer = endpointOf(pair.peer);
    const Endpoint local = endpointOf(pair.local);
    if (peer.family != AF_INET && peer.family != AF_INET6)
        return QStringLiteral("not a TCP/IP connection");
    const QString path = procNetDirectory + (peer.family == AF_INET ? QStringLiteral("/tcp") : QStringLiteral("/tcp6"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return path + QStringLiteral(": ") + file.errorString();

    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...":
    // the peer's socket lists the peer as local and us as remote.
    const QByteArray wantedLocal = procNetText(peer);
    // Built in the table's own notation, so the columns can be compared as plain text.
    const QByteArray wantedRemote = procNetText(local);
    file.readLine(); // column titles
    while (!file.atEnd()) {
        // simplified() trims the line and collapses runs of blanks, so the columns get fixed
        // places: 1 local, 2 remote, 3 state, 7 uid. A line with fewer than eight fields is
        // skipped before field 7 is read.
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 8 || fields[1] != wantedLocal || fields[2] != wantedRemote)
            continue;
        bool stateOk = false;
        // The column is hexadecimal. The first line with both endpoints decides: 01, 04 and 05 go
        // on to the uid, while 06, TIME_WAIT, ends the search with a reason.
        const int state = fields[3].toInt(&stateOk, 16);
        if (!stateOk || !isOwnedState(state))
            return QStringLiteral("the peer socket is in TCP state ") + QString::number(state);
        bool uidOk = false;
        const uid_t uid = fields[7].toUInt(&uidOk);
        if (!uidOk)
            return path + QStringLiteral(": unreadable uid column");
        return uid;
    }
    return QStringLiteral("the peer socket is not listed in ") + path;
}
