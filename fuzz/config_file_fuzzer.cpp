// Feeds arbitrary bytes to config.json's decoder. Unusable bytes give a
// reason; a record that loads saves again to bytes that load to the same
// record and save to the same bytes.

#include "agent_config.h"
#include "fuzz_check.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = AgentConfig::decode(bytes);
    if (const auto* problem = std::get_if<QString>(&decoded)) {
        check(!problem->isEmpty(), "an unusable file without a reason");
        return 0;
    }
    const AgentConfig& config = std::get<AgentConfig>(decoded);
    const QByteArray saved = config.encode();
    const auto loaded = AgentConfig::decode(saved);
    check(std::get_if<AgentConfig>(&loaded) && std::get<AgentConfig>(loaded) == config,
          "what loads does not save and load again unchanged");
    check(std::get<AgentConfig>(loaded).encode() == saved, "saving twice gives different bytes");
    return 0;
}
