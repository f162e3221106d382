#pragma once

#include <QString>

// Where the agent keeps its files: $QUARVEL_AGENT_DATA_DIR when set (and not
// only spaces and tabs), else $XDG_DATA_HOME (default ~/.local/share) +
// "/QuarvelLumetra".
namespace AgentPaths {
// Resolves the directory and creates it (with parents) when missing, mode
// 0700; an existing one of ours that others may enter is tightened to 0700.
// A directory that cannot be created shows up at the first file operation.
QString dataDirectory();
bool usesDefaultDirectory();
} // namespace AgentPaths
