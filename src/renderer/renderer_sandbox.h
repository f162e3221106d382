#pragma once

#include "renderer_wire.h"

#include <cstdint>

// The walls a renderer process puts up around itself before it reads a
// document: no new privileges, no core files, an address-space limit, and
// where the kernel allows it a system-call filter that leaves no sockets,
// no new processes and no file opens but for reading. The returned hello
// says whether the filter is in place.
RendererWire::Hello enterSandbox(std::uint64_t addressSpaceBytes);

// Gives the coming job `seconds` of processor time on top of what the
// process has used so far; past it the kernel ends the process (SIGXCPU).
void allowProcessorTime(int seconds);

// From here on, a failed allocation or a crash that follows one ends the
// process with RendererWire::outOfMemoryExit, so the agent can name the
// limit; other crashes end it as they would.
void reportMemoryExhaustion();
// Whether an allocation has failed since the last call: the job asked for
// more memory than the limit, even where a library went on without it.
bool takeAllocationFailure();
