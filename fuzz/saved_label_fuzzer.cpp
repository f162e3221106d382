// Feeds arbitrary bytes to the decoder of a label kept for Print Again, as
// read back from the data folder. A label that loads saves again to bytes
// that load to the same label and save to the same bytes.

#include "fuzz_check.h"
#include "saved_labels.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto label = SavedLabels::decode(bytes);
    if (!label)
        return 0;
    check(!label->document.isEmpty() && label->document.size() <= SavedLabels::maxDocumentBytes,
          "a label outside the document bounds loads");
    check(label->fileType == QStringLiteral("pdf") || label->fileType == QStringLiteral("zpl"),
          "a label of another file type loads");
    const QByteArray saved = SavedLabels::encode(*label);
    const auto loaded = SavedLabels::decode(saved);
    check(loaded && *loaded == *label, "what loads does not save and load again unchanged");
    check(SavedLabels::encode(*loaded) == saved, "saving twice gives different bytes");
    return 0;
}
