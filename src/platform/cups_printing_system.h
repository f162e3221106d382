#pragma once

#include "printing_system.h"

#include <memory>

// The printing system of this machine: whatever CUPS server libcups finds
// (CUPS_SERVER, ~/.cups/client.conf, the local scheduler).
std::unique_ptr<PrintingSystem> makeCupsPrintingSystem();
