// Which listed devices share their IP address: identities alone, no network.
#include <gtest/gtest.h>

#include "DevicesAt.h"
#include "Operations.h"

TEST(SharedAddresses, EachAddressHeldMoreThanOnceWithItsHolders)
{
    using Holders = std::vector<std::pair<const char*, std::vector<size_t>>>;
    const struct
    {
        const char* what;
        std::vector<const char*> addresses;
        Holders expected;
    } cases[] = {
        {"no devices", {}, {}},
        {"one device", {"192.168.1.254"}, {}},
        {"all different", {"192.168.1.1", "192.168.1.2", "192.168.1.3"}, {}},
        {"factory address three times, another once",
         {"192.168.1.254", "192.168.1.254", "10.0.0.7", "192.168.1.254"},
         {{"192.168.1.254", {0, 1, 3}}}},
        {"two pairs, in the order of their first holders",
         {"10.0.0.9", "192.168.1.254", "10.0.0.9", "10.0.0.1", "192.168.1.254"},
         {{"10.0.0.9", {0, 2}}, {"192.168.1.254", {1, 4}}}},
        // The whole text counts: a prefix or a last digit more is another address.
        {"addresses that only begin alike", {"10.0.0.1", "10.0.0.10", "10.0.0.1"}, {{"10.0.0.1", {0, 2}}}},
        {"addresses not read", {"", "", "192.168.1.254"}, {}},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        const std::vector<SharedAddress> shared = FindSharedAddresses(DevicesAt(test.addresses));
        ASSERT_EQ(shared.size(), test.expected.size());
        for (size_t k = 0; k < shared.size(); ++k)
        {
            EXPECT_EQ(shared[k].ipAddress, test.expected[k].first);
            EXPECT_EQ(shared[k].holders, test.expected[k].second);
        }
    }
}
