#pragma once

#include <cstdint>
#include <optional>

// The control channel between the agent and a renderer template: a warm
// renderer process that reads no document itself and forks a fresh job
// renderer for each job. Over a stream socket the agent sends one byte,
// `fork`, with the job's two descriptors attached (its wire, then its log
// pipe); the template answers each with a record, `started` with the job
// renderer's pid or `failed` with an errno. Before any, once it is warm,
// it says `ready` (or `unusable`, and ends).
namespace RendererTemplateWire {

constexpr char forkRequest = 'f';

enum class Word : std::uint8_t { ready = 1, unusable = 2, started = 3, failed = 4 };

// "LT", the word, a zero byte, and the value as a little-endian int32:
// what a program that does not speak this channel sends first never
// starts so.
constexpr int recordBytes = 8;
struct Record {
    Word word;
    std::int32_t value = 0;
};
void encode(const Record& record, char (&bytes)[recordBytes]);
std::optional<Record> decode(const char (&bytes)[recordBytes]);

// The agent's side: the request and its two descriptors in one message.
// 0, or the errno (EAGAIN: the socket is full, try again).
int sendForkRequest(int socket, int wire, int log);

// The template's side, blocking: 1 with the two descriptors received
// (close-on-exec), 0 when the agent has gone, -1 for anything that is not
// one request with two descriptors (whatever came along is closed).
int receiveForkRequest(int socket, int (&descriptors)[2]);

} // namespace RendererTemplateWire
