#include "print_job.h"

PrintJob PrintJob::withoutDocument() const
{
    // The bytes are shared, not copied, until they are let go here.
    PrintJob receipt = *this;
    receipt.request.base64Content.reset();
    receipt.keptDocument.reset();
    receipt.ready = std::monostate {};
    return receipt;
}
