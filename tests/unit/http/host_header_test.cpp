/*
 * Runs a table of Host header values through namesLoopback(), which must accept a loopback name or
 * address with an optional port and refuse everything else, including other spellings of the same
 * address.
 */
#include "host_header.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// A plain pointer to UTF-16 text, which QStringView takes without conversion, so an entry needs no
// QString of its own.
struct HostCase {
    const char16_t* host;
    bool allowed;
};

// The quotes make an empty host or a trailing space visible in the test output.
void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << '"' << QString::fromUtf16(c.host).toStdString() << '"';
}

class HostHeaderTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostHeaderTest, OnlyLoopbackNamesPass)
{
    const HostCase& c = GetParam();
    EXPECT_EQ(HostHeader::namesLoopback(QStringView(c.host)), c.allowed) << QString::fromUtf16(c.host).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostHeaderTest,
                         ::testing::Values(
                             // Loopback names, with any port or none, any case.
                             HostCase{u"localhost", true}, HostCase{u"LocalHost:38271", true},
                             HostCase{u"127.0.0.1", true}, HostCase{u"127.0.0.1:38275", true},
                             HostCase{u"127.255.3.9:1", true}, HostCase{u"[::1]", true},
                             HostCase{u"[::1]:38271", true}, HostCase{u"localhost:65535", true},
                             // Foreign names, including ones that merely start like loopback.
                             HostCase{u"evil.example:38271", false}, HostCase{u"attacker.test", false},
                             HostCase{u"localhost.evil.com", false}, HostCase{u"127.0.0.1.evil.com.", false},
                             HostCase{u"localhost.", false}, HostCase{u"127.0.0.1.", false},
                             HostCase{u"user@localhost", false}, HostCase{u"localhost@evil.test", false},
                             HostCase{u"", false}, HostCase{u":38271", false}, HostCase{u"localhost:", false},
                             HostCase{u"localhost:65536", false}, HostCase{u"localhost:38271x", false},
                             HostCase{u"localhost:38271:1", false}, HostCase{u"128.0.0.1", false},
                             HostCase{u"127.0.0.01", false}, HostCase{u"127.0.1", false},
                             HostCase{u"127.0.0.256", false}, HostCase{u"2130706433", false},
                             HostCase{u"0x7f.0.0.1", false}, HostCase{u"127.0.0.1 ", false},
                             HostCase{u"[::1", false}, HostCase{u"[::2]", false},
                             HostCase{u"[0:0:0:0:0:0:0:1]", false}, HostCase{u"[::ffff:127.0.0.1]", false},
                             HostCase{u"[::1]x", false}, HostCase{u"::1", false}));

} // namespace
