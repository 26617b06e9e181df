// Target texts: one host, CIDR blocks and address ranges, and the texts refused.
#include <gtest/gtest.h>

#include "TcpTargets.h"
#include "TextRules.h"

namespace {

struct Accepted
{
    const char* text;
    const char* first;  // null for a single host
    const char* last;
    uint32_t count;
};

TEST(TcpTargets, BlocksAndRangesGiveTheirAddresses)
{
    const Accepted cases[] = {
        {"10.1.2.0/24", "10.1.2.1", "10.1.2.254", 254},
        {"203.0.113.32/27", "203.0.113.33", "203.0.113.62", 30},
        {"10.1.2.4/30", "10.1.2.5", "10.1.2.6", 2},
        // Point to point and single address: no network or broadcast address to leave out.
        {"10.1.2.4/31", "10.1.2.4", "10.1.2.5", 2},
        {"10.1.2.7/32", "10.1.2.7", "10.1.2.7", 1},
        {"172.16.0.0/16", "172.16.0.1", "172.16.255.254", 65534},
        {"10.1.2.10-10.1.2.60", "10.1.2.10", "10.1.2.60", 51},
        {"10.1.2.250-10.1.3.5", "10.1.2.250", "10.1.3.5", 12},
        {"10.1.2.9-10.1.2.9", "10.1.2.9", "10.1.2.9", 1},
        {"10.0.0.0-10.0.255.255", "10.0.0.0", "10.0.255.255", 65536},
        {"255.255.255.254/31", "255.255.255.254", "255.255.255.255", 2},
        {"plc-3.site", nullptr, nullptr, 1},
        {"1-wire", nullptr, nullptr, 1},
        {"10.1.2.3", nullptr, nullptr, 1},
    };
    for (const Accepted& accepted : cases)
    {
        SCOPED_TRACE(accepted.text);
        TcpTarget target;
        target.port = 1234;
        ASSERT_EQ(ParseTcpAddresses(accepted.text, target), "");
        EXPECT_EQ(target.AddressCount(), accepted.count);
        EXPECT_EQ(target.port, 1234) << "the port is not the parser's";
        if (!accepted.first)
        {
            EXPECT_TRUE(target.IsSingleHost());
            EXPECT_EQ(target.host, accepted.text);
            continue;
        }
        EXPECT_FALSE(target.IsSingleHost());
        EXPECT_EQ(AddressText(target.first), accepted.first);
        EXPECT_EQ(AddressText(target.last), accepted.last);
    }
}

TEST(TcpTargets, RefusedTextsSayWhy)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "no host given"},
        {"10.1.2.0/15", "more than 65536 addresses: the prefix must be 16 or more"},
        {"10.1.2.0/33", "the prefix must be a number from 16 to 32"},
        {"10.1.2.0/024", "the prefix must be a number from 16 to 32"},
        {"10.1.2.0/", "the prefix must be a number from 16 to 32"},
        {"10.1.2.0/+24", "the prefix must be a number from 16 to 32"},
        {"10.1.2.0/24/24", "the prefix must be a number from 16 to 32"},
        {"10.1.2.5/24", "no block starts there; the block that holds it is 10.1.2.0/24"},
        {"10.1.128.0/16", "no block starts there; the block that holds it is 10.1.0.0/16"},
        {"10.1.2.010/24",
         "\"10.1.2.010\" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0"},
        {"0.1.2.0/24", "\"0.1.2.0\" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0"},
        {"host/24", "\"host\" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0"},
        {"10.1.2.60-10.1.2.10", "the range ends before it starts"},
        {"10.1.2.10-10.1.2.060",
         "\"10.1.2.060\" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0"},
        {"10.1.2.10-60", "\"60\" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0"},
        {"10.1.2.10-", "\"\" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0"},
        {"10.1.2.10 -10.1.2.20",
         "\"10.1.2.10 \" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0"},
        {"10.0.0.0-10.1.0.0", "the range holds more than 65536 addresses"},
        {"1.0.0.1-255.255.255.255", "the range holds more than 65536 addresses"},
        // Digits and dots are an address typed: a slip is refused, never looked up as a name.
        {"127.1", "\"127.1\" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0"},
        {"127.0.0.01", "\"127.0.0.01\" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0"},
        {"256.0.0.1", "\"256.0.0.1\" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0"},
        {"10.1.2.3.", "\"10.1.2.3.\" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0"},
        {"0x7f.1", "\"0x7f.1\" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0"},
        {"2130706433", "\"2130706433\" is no IPv4 address: four decimals 0-255 without leading zeros, the first not 0"},
        {"::1", kIpv6Refusal},
        {"[::1]", kIpv6Refusal},
        {"fe80::1", kIpv6Refusal},
    };
    for (const auto& [text, reason] : cases)
    {
        SCOPED_TRACE(text);
        TcpTarget target;
        EXPECT_EQ(ParseTcpAddresses(text, target), reason);
    }
}

}  // namespace
