#pragma once

#include <QString>

#include <optional>

// Where the agent keeps its files: $QUARVEL_AGENT_DATA_DIR when set (and not
// only spaces and tabs), else $XDG_DATA_HOME (default ~/.local/share) +
// "/QuarvelLumetra".
namespace AgentPaths {
// Resolves the directory and creates it (with parents) when missing, mode
// 0700; an existing one of ours that others may enter is tightened to 0700.
// A directory that cannot be created shows up at the first file operation.
QString dataDirectory();
bool usesDefaultDirectory();
// Why the agent must not use `directory`: it is not a folder, or another
// user owns it (and could swap or read every file in it). None when it is
// a folder of this user's.
std::optional<QString> refusal(const QString& directory);
} // namespace AgentPaths
