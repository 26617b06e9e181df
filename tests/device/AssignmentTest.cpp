// Planning consecutive addresses for many devices, and the clash check: identities alone,
// no network.
#include <gtest/gtest.h>

#include "Assignment.h"
#include "DevicesAt.h"
#include "TextRules.h"

namespace {

// The devices of `listed` with these IDs, in this order.
std::vector<DeviceIdentity> Chosen(const std::vector<DeviceIdentity>& listed, const std::vector<DeviceId>& ids)
{
    std::vector<DeviceIdentity> chosen;
    for (DeviceId id : ids)
        chosen.push_back(listed.at(id - 1));
    return chosen;
}

}  // namespace

TEST(AddressPlan, ConsecutiveAddressesSkippingWhatIsHeld)
{
    const struct
    {
        const char* what;
        AddressRequest request;
        std::vector<const char*> listed;
        std::vector<DeviceId> chosen;
        std::vector<const char*> expected;
    } cases[] = {
        {"new devices at the factory address, in the list's order",
         {"192.168.1.10", "255.255.255.0", "192.168.1.1", "192.168.1.1"},
         {"192.168.1.254", "192.168.1.254", "192.168.1.254"},
         {3, 1, 2},
         {"192.168.1.10", "192.168.1.11", "192.168.1.12"}},
        {"an address a device left out holds is skipped",
         {"192.168.1.10", "255.255.255.0", "", ""},
         {"192.168.1.254", "192.168.1.11", "192.168.1.254", "192.168.1.12"},
         {1, 3},
         {"192.168.1.10", "192.168.1.13"}},
        {"a chosen device keeps its address when its turn comes to it",
         {"192.168.1.10", "255.255.255.0", "", ""},
         {"192.168.1.50", "192.168.1.11"},
         {1, 2},
         {"192.168.1.10", "192.168.1.11"}},
        // Given away, it would be held twice until its holder is written, and for good if that write failed.
        {"a chosen device's address is not given to another",
         {"192.168.1.10", "255.255.255.0", "", ""},
         {"192.168.1.50", "192.168.1.10"},
         {1, 2},
         {"192.168.1.11", "192.168.1.12"}},
        {"an address shared by chosen devices goes to none of them",
         {"192.168.1.253", "255.255.0.0", "", ""},
         {"192.168.1.254", "192.168.1.254"},
         {1, 2},
         {"192.168.1.253", "192.168.1.255"}},
        {"the gateway and DNS addresses are skipped",
         {"10.1.0.1", "255.255.255.0", "10.1.0.1", "10.1.0.3"},
         {"192.168.1.254", "192.168.1.254", "192.168.1.254"},
         {1, 2, 3},
         {"10.1.0.2", "10.1.0.4", "10.1.0.5"}},
        {"the count carries into the next byte inside a larger network",
         {"10.0.0.254", "255.255.0.0", "", ""},
         {"192.168.1.254", "192.168.1.254", "192.168.1.254"},
         {1, 2, 3},
         {"10.0.0.254", "10.0.0.255", "10.0.1.0"}},
        {"a /30 network holds two",
         {"10.0.0.1", "255.255.255.252", "", ""},
         {"192.168.1.254", "192.168.1.254"},
         {1, 2},
         {"10.0.0.1", "10.0.0.2"}},
        {"a /31 network has no network or broadcast address",
         {"10.0.0.0", "255.255.255.254", "", ""},
         {"192.168.1.254", "192.168.1.254"},
         {1, 2},
         {"10.0.0.0", "10.0.0.1"}},
        {"the last host of the network",
         {"192.168.1.254", "255.255.255.0", "", ""},
         {"10.0.0.7"},
         {1},
         {"192.168.1.254"}},
        {"up to the last address a device may hold",
         {"223.255.255.254", "255.255.255.254", "", ""},
         {"192.168.1.254", "192.168.1.254"},
         {1, 2},
         {"223.255.255.254", "223.255.255.255"}},
        {"nothing chosen", {"192.168.1.10", "255.255.255.0", "", ""}, {"192.168.1.254"}, {}, {}},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        const std::vector<DeviceIdentity> listed = DevicesAt(test.listed);
        const AddressPlan plan = PlanAddresses(test.request, Chosen(listed, test.chosen), listed);
        ASSERT_TRUE(plan.result.Ok()) << plan.result.message;
        ASSERT_EQ(plan.devices.size(), test.expected.size());
        for (size_t k = 0; k < plan.devices.size(); ++k)
        {
            EXPECT_EQ(plan.devices[k].device.id, test.chosen[k]);
            EXPECT_EQ(plan.devices[k].from, test.listed[test.chosen[k] - 1]);
            EXPECT_EQ(plan.devices[k].to, test.expected[k]);
        }
    }
}

TEST(AddressPlan, RefusedBeforeAnythingIsSent)
{
    const struct
    {
        const char* what;
        AddressRequest request;
        size_t devices;
        const char* message;
    } cases[] = {
        {"a first address of three parts", {"192.168.1", "255.255.255.0", "", ""}, 1, "IP address format error!"},
        {"a leading zero", {"192.168.01.10", "255.255.255.0", "", ""}, 1, "IP address format error!"},
        {"no net mask", {"192.168.1.10", "", "", ""}, 1, "Net mask format error!"},
        {"a mask with holes",
         {"192.168.1.10", "255.0.255.0", "", ""},
         1,
         "The net mask must be ones followed by zeros, such as 255.255.255.0."},
        {"a gateway that is no address", {"192.168.1.10", "255.255.255.0", "gw", ""}, 1, "Gate way format error!"},
        {"a DNS that is no address", {"192.168.1.10", "255.255.255.0", "", "8.8.8"}, 1, "DNS format error!"},
        {"a gateway outside the network",
         {"192.168.1.10", "255.255.255.0", "192.168.2.1", ""},
         1,
         "The gateway must be in the device's network."},
        {"the network's own address",
         {"192.168.1.0", "255.255.255.0", "", ""},
         1,
         "The IP address must not be the network or broadcast address of its network."},
        {"the broadcast address",
         {"192.168.1.255", "255.255.255.0", "", ""},
         1,
         "The IP address must not be the network or broadcast address of its network."},
        {"past the last host of a /24",
         {"192.168.1.250", "255.255.255.0", "", ""},
         6,
         "The addresses from 192.168.1.250 leave the network 192.168.1.0/24: only 5 of the 6 devices fit."},
        {"a third device in a /30",
         {"10.0.0.1", "255.255.255.252", "", ""},
         3,
         "The addresses from 10.0.0.1 leave the network 10.0.0.0/30: only 2 of the 3 devices fit."},
        {"a /32 network, where no gateway fits",
         {"10.0.0.5", "255.255.255.255", "", ""},
         1,
         "The net mask 255.255.255.255 leaves no address beside the device's own, not even for a gateway."},
        {"beyond the last address a device may hold",
         {"223.255.255.255", "255.255.255.254", "", ""},
         2,
         "The addresses from 223.255.255.255 leave the network 223.255.255.254/31: only 1 of the 2 devices fit."},
        {"loopback", {"127.0.0.5", "255.0.0.0", "", ""}, 1, kNotUnicastRefusal},
        {"multicast", {"224.0.0.5", "255.255.255.0", "", ""}, 1, kNotUnicastRefusal},
        {"class E", {"240.0.0.5", "255.255.255.0", "", ""}, 1, kNotUnicastRefusal},
        {"the limited broadcast address in a /31",
         {"255.255.255.255", "255.255.255.254", "", ""},
         1,
         kNotUnicastRefusal},
        // 126.255.255.254 and .255, then 127.0.0.0/8, which no device may hold, to the network's end.
        {"a wide network that holds the loopback block",
         {"126.255.255.254", "192.0.0.0", "", ""},
         3,
         "The addresses from 126.255.255.254 leave the network 64.0.0.0/2: only 2 of the 3 devices fit."},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        const std::vector<DeviceIdentity> listed = DevicesAt(std::vector<const char*>(test.devices, "10.9.9.9"));
        const AddressPlan plan = PlanAddresses(test.request, listed, listed);
        EXPECT_EQ(plan.result.code, ResultCode::Invalid);
        EXPECT_EQ(plan.result.message, test.message);
        EXPECT_TRUE(plan.devices.empty());
    }
}

TEST(AddressPlan, SkippedAddressesCountAgainstTheNetwork)
{
    // Three of the last five hosts are held: two new devices fit, a third does not.
    const std::vector<DeviceIdentity> listed =
        DevicesAt({"192.168.1.251", "192.168.1.253", "192.168.1.254", "192.168.1.1", "192.168.1.1", "192.168.1.1"});
    const AddressRequest request{"192.168.1.250", "255.255.255.0", "", ""};
    const AddressPlan fits = PlanAddresses(request, Chosen(listed, {4, 5}), listed);
    ASSERT_TRUE(fits.result.Ok());
    EXPECT_EQ(fits.devices.at(1).to, "192.168.1.252");
    const AddressPlan refused = PlanAddresses(request, Chosen(listed, {4, 5, 6}), listed);
    EXPECT_EQ(refused.result.message,
              "The addresses from 192.168.1.250 leave the network 192.168.1.0/24: only 2 of the 3 devices fit.");
    EXPECT_EQ(refused.network, "192.168.1.0");
    EXPECT_EQ(refused.maskBits, 24);
    EXPECT_EQ(refused.fitting, 2u);
}

TEST(AddressPlan, ADeviceChosenTwiceIsRefused)
{
    const std::vector<DeviceIdentity> listed = DevicesAt({"192.168.1.254", "192.168.1.254"});
    const AddressPlan plan =
        PlanAddresses({"192.168.1.10", "255.255.255.0", "", ""}, Chosen(listed, {1, 2, 1}), listed);
    EXPECT_EQ(plan.result.code, ResultCode::Invalid);
    EXPECT_EQ(plan.result.message, "Device 00001 is chosen twice.");
    EXPECT_TRUE(plan.devices.empty());
}

TEST(AddressClash, AnotherListedDeviceHoldingTheAddressIsNamed)
{
    const std::vector<DeviceIdentity> listed = DevicesAt({"192.168.1.10", "192.168.1.11", ""});
    const struct
    {
        const char* what;
        const char* address;
        DeviceId id;
        const char* message;  // empty: free
    } cases[] = {
        {"held by another", "192.168.1.11", 1,
         "The IP address 192.168.1.11 is already held by device 00002 in the list."},
        {"its own address", "192.168.1.10", 1, ""},
        {"held by nobody", "192.168.1.12", 1, ""},
        {"only the beginning alike", "192.168.1.1", 3, ""},
        {"a device whose address was not read holds nothing", "", 1, ""},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        const Result result = CheckAddressFree(test.address, test.id, listed);
        EXPECT_EQ(result.message, test.message);
        EXPECT_EQ(result.Ok(), *test.message == '\0');
    }
    EXPECT_EQ(FindAddressHolder("192.168.1.11", 1, listed), &listed[1]);
}
