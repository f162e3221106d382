// Feeds arbitrary bytes to print-log.json's decoder. A log that loads
// saves again to bytes that load to the same entries and save to the same
// bytes.

#include "fuzz_check.h"
#include "print_log_store.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto entries = PrintLogStore::decode(bytes);
    if (!entries)
        return 0;
    const QByteArray saved = PrintLogStore::encode(*entries);
    const auto loaded = PrintLogStore::decode(saved);
    check(loaded && *loaded == *entries, "what loads does not save and load again unchanged");
    check(PrintLogStore::encode(*loaded) == saved, "saving twice gives different bytes");
    return 0;
}
