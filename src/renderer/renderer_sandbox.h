#pragma once

#include "renderer_wire.h"

#include <cstdint>

// The walls a renderer process puts up around itself once its fonts and
// the PDF library's data are loaded, before it reads a document: no new
// privileges, not dumpable, no core files, hard limits on its address
// space, its processor time (for its one job), file size and open files;
// where the kernel allows it, file reads confined to the font and PDF data
// folders (Landlock), and a system-call filter that ends the process on any
// call it does not list. The returned hello says which walls are up.
struct SandboxLimits {
    std::uint64_t addressSpaceBytes = 0;
    int cpuSeconds = 0; // on top of what the process has used so far
};
RendererWire::Hello enterSandbox(const SandboxLimits& limits);

// For a renderer template, once it is warm: the walls it keeps itself (no
// new privileges, not dumpable, the hard limits but the processor's, which
// counts per job), and what its job renderers' sandbox needs worked out
// ahead, so that each enters it at once.
void enterTemplate(const SandboxLimits& limits);

// From here on, a failed allocation or a crash that follows one ends the
// process with RendererWire::outOfMemoryExit, so the agent can name the
// limit; other crashes end it as they would.
void reportMemoryExhaustion();
// Whether an allocation has failed since the last call: the job asked for
// more memory than the limit, even where a library went on without it.
bool takeAllocationFailure();
