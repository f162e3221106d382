#pragma once

// How sandbox-probe ends.
namespace SandboxProbe {
constexpr int refused = 10;   // the attempt failed
constexpr int succeeded = 11; // the attempt worked
constexpr int drawn = 12;     // a text page was drawn in a new thread
constexpr int unusable = 13;  // the probe could not set up, or the walls are not up
} // namespace SandboxProbe
