#pragma once

#include <QString>
#include <QStringView>

// The Host header rule that keeps pages of foreign host names (DNS
// rebinding) away from the agent, whose clients all name it by loopback.
namespace HostHeader {

// True for "localhost", an IPv4 literal in 127.0.0.0/8 or "[::1]", each
// with or without a port, compared case-insensitively. Anything else (a
// trailing dot, user info, leading zeros, another spelling of an address)
// names a foreign host.
bool namesLoopback(QStringView host);

} // namespace HostHeader
