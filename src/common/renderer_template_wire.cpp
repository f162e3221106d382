/*
 * Packs the template's answers into eight-byte records and carries a job's two descriptors over a
 * socket as SCM_RIGHTS ancillary data. encode and decode work on memory only, leaving the I/O of
 * records to their callers, while sendForkRequest and receiveForkRequest make the system calls
 * themselves. The receiver accepts only the shape the sender builds, one request byte with two
 * descriptors. Nothing is kept between calls.
 */
#include "renderer_template_wire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace RendererTemplateWire {

void encode(const Record& record, char (&bytes)[recordBytes])
{
    // Shifted as unsigned, so a negative value keeps its bits: -2 goes out as fe ff ff ff.
    const auto value = std::uint32_t(record.value);
    bytes[0] = 'L';
    bytes[1] = 'T';
    bytes[2] = char(record.word);
    bytes[3] = 0;
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = char((value >> (8 * i)) & 0xff);
}

std::optional<Record> decode(const char (&bytes)[recordBytes])
{
    const auto word = std::uint8_t(bytes[2]);
    // The range is checked before the cast, so a Record from here holds a declared Word.
    if (bytes[0] != 'L' || bytes[1] != 'T' || bytes[3] != 0 || word < std::uint8_t(Word::ready)
        || word > std::uint8_t(Word::failed))
        return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(std::uint8_t(bytes[4 + i])) << (8 * i);
    return Record{Word(word), std::int32_t(value)};
}

int sendForkRequest(int socket, int wire, int log)
{
    char byte = forkRequest;
    // Descriptors need at least one byte of ordinary data to travel with on a stream socket.
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int passed[2] = {wire, log};
    std::memcpy(CMSG_DATA(header), passed, sizeof passed);
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that could end the
        // process.
        if (::sendmsg(socket, &message, MSG_NOSIGNAL) == 1)
            return 0;
        if (errno != EINTR)
            return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
}

int receiveForkRequest(int socket, int (&descriptors)[2])
{
    char byte = 0;
    iovec part{&byte, 1};
    // Room for more than two, so that whatever more came is seen and closed.
    alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = 0;
    while ((got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (got == 0)
        return 0;
    if (got < 0)
        return errno == ECONNRESET ? 0 : -1;
    int received[8];
    int count = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len counts the header too; two 4-byte descriptors leave 8 bytes, so two are copied.
        const size_t bytes = header->cmsg_len - CMSG_LEN(0);
        for (size_t i = 0; i < bytes / sizeof(int) && count < 8; ++i)
            std::memcpy(&received[count++], CMSG_DATA(header) + i * sizeof(int), sizeof(int));
    }
    const bool whole = byte == forkRequest && count == 2 && (message.msg_flags & MSG_CTRUNC) == 0;
    if (!whole) {
        // The kernel has already opened these descriptors in this process, so dropping them
        // unclosed would leak them.
        for (int i = 0; i < count; ++i)
            ::close(received[i]);
        return -1;
    }
    descriptors[0] = received[0];
    descriptors[1] = received[1];
    return 1;
}

} // namespace RendererTemplateWire
