// Planning consecutive addresses for many devices, and the clash check: identities alone,
// no network.
#include <gtest/gtest.h>

#include "Assignment.h"
#include "DevicesAt.h"
#include "Language.h"
#include "SampleSettings.h"
#include "Settings.h"
#include "TextRules.h"

namespace {

// The devices of `listed` with these IDs, in this order.
std::vector<DeviceIdentity> Chosen(const std::vector<DeviceIdentity>& listed, const std::vector<DeviceId>& ids)
{
    std::vector<DeviceIdentity> chosen;
    // An ID is a position in the list counted from 1, so {3, 1, 2} picks listed[2], listed[0] and
    // listed[1]. The order of the IDs is kept because the plan hands out addresses in that order.
    // An ID outside the list throws instead of reading past its end.
    for (DeviceId id : ids)
        chosen.push_back(listed.at(id - 1));
    return chosen;
}

// A result's message as velmora says it: the English format, filled in.
wxString Said(const Result& result) { return FillArguments(result.message, result.arguments); }

// For the plans that do not turn on the devices' own gateways.
std::optional<wxString> UnknownGateway(const DeviceIdentity&) { return std::nullopt; }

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
        // The plan needs both lists: the chosen devices receive addresses, while the full list
        // tells which addresses are taken, also by devices that are not chosen.
        const AddressPlan plan = PlanAddresses(test.request, Chosen(listed, test.chosen), listed, UnknownGateway);
        // The two ASSERTs come before the loop because it indexes the expected addresses by the
        // plan's devices; a plan of another length would read past their end.
        ASSERT_TRUE(plan.result.Ok()) << plan.result.message;
        ASSERT_EQ(plan.devices.size(), test.expected.size());
        for (size_t k = 0; k < plan.devices.size(); ++k)
        {
            EXPECT_EQ(plan.devices[k].device.id, test.chosen[k]);
            // The plan also keeps the address each device has now, taken from the list by ID. With
            // the chosen order {3, 1, 2}, entry 0 must carry the address of device 3.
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
        int gatewaysAsked = 0;
        const AddressPlan plan = PlanAddresses(test.request, listed, listed, [&](const DeviceIdentity&) {
            ++gatewaysAsked;
            return std::optional<wxString>("192.0.2.1");
        });
        // Only requests that break a rule are held to this. Plans that run out of the network are
        // refused for another reason, and whether they asked for gateways is left open here.
        if (plan.refusal == PlanRefusal::Rule)
        {
            EXPECT_EQ(gatewaysAsked, 0) << "a request that breaks a rule asks the devices nothing";
        }
        EXPECT_EQ(plan.result.code, ResultCode::Invalid);
        EXPECT_EQ(Said(plan.result), test.message);
        // A refused plan holds no devices at all, not even those that would have fitted, so a
        // caller cannot write half of it.
        EXPECT_TRUE(plan.devices.empty());
    }
}

TEST(AddressPlan, SkippedAddressesCountAgainstTheNetwork)
{
    // Three of the last five hosts are held: two new devices fit, a third does not.
    const std::vector<DeviceIdentity> listed =
        DevicesAt({"192.168.1.251", "192.168.1.253", "192.168.1.254", "192.168.1.1", "192.168.1.1", "192.168.1.1"});
    const AddressRequest request{"192.168.1.250", "255.255.255.0", "", ""};
    // Device 4 gets .250 and device 5 gets .252, because .251 is held. A sixth device would need
    // .253 or .254, both held, and .255 is the broadcast address.
    const AddressPlan fits = PlanAddresses(request, Chosen(listed, {4, 5}), listed, UnknownGateway);
    ASSERT_TRUE(fits.result.Ok());
    EXPECT_EQ(fits.devices.at(1).to, "192.168.1.252");
    const AddressPlan refused = PlanAddresses(request, Chosen(listed, {4, 5, 6}), listed, UnknownGateway);
    EXPECT_EQ(Said(refused.result),
              "The addresses from 192.168.1.250 leave the network 192.168.1.0/24: only 2 of the 3 devices fit.");
    // The format is translated before its numbers are filled in: a text filled in first
    // would match no row of the tables.
    OpenSettings()->Write("Language", wxString("zh_cn"));
    // The same refused result is shown again after the language changed, without planning anew: it
    // keeps the format and its arguments apart, and ResultText joins them only when asked.
    LoadLanguage();
    EXPECT_EQ(ResultText(refused.result),
              wxString::FromUTF8("从 192.168.1.250 起的地址超出网络 192.168.1.0/24：只能容纳 2 台设备（共 3 台）。"));
    // English is put back because the loaded language is shared by the tests that follow, and some
    // of them compare ResultText with English texts.
    OpenSettings()->Write("Language", wxString("en_us"));
    LoadLanguage();
    EXPECT_EQ(refused.network, "192.168.1.0");
    EXPECT_EQ(refused.maskBits, 24);
    EXPECT_EQ(refused.fitting, 2u);
}

TEST(AddressPlan, ADeviceChosenTwiceIsRefused)
{
    const std::vector<DeviceIdentity> listed = DevicesAt({"192.168.1.254", "192.168.1.254"});
    const AddressPlan plan =
        PlanAddresses({"192.168.1.10", "255.255.255.0", "", ""}, Chosen(listed, {1, 2, 1}), listed, UnknownGateway);
    EXPECT_EQ(plan.result.code, ResultCode::Invalid);
    EXPECT_EQ(Said(plan.result), "Device 00001 is chosen twice.");
    EXPECT_TRUE(plan.devices.empty());
}

// An empty gateway leaves each device its own: a plan into a network that gateway is not in
// would fail at every device's write, so it is refused first, naming the device and its
// gateway. Each case is also put to the write's own check, which the plan must foresee.
TEST(AddressPlan, AGatewayKeptOutsideTheNewNetworkIsRefused)
{
    const char* const kFirstOutside =
        "Device 00001 would keep its own gateway %s, which is outside the new network %s: enter a gateway in that "
        "network.";
    const char* const kSecondOutside =
        "Device 00002 would keep its own gateway %s, which is outside the new network %s: enter a gateway in that "
        "network.";
    const struct
    {
        const char* what;
        AddressRequest request;
        std::vector<const char*> ownGateways;  // nullptr: not known
        wxString message;                      // empty: planned
        // Read only in rows with a message; 0 is no device's ID, since they count from 1.
        DeviceId keeper = 0;
    } cases[] = {
        {"a new network, each device's gateway in the old one",
         {"10.0.0.10", "255.255.255.0", "", ""},
         {"192.168.1.1", "192.168.1.1"},
         wxString::Format(kFirstOutside, "192.168.1.1", "10.0.0.0/24"),
         1},
        {"own gateways that already fit", {"10.0.0.10", "255.255.255.0", "", ""}, {"10.0.0.1", "10.0.0.254"}, ""},
        {"only the second device's is outside",
         {"10.0.0.10", "255.255.255.0", "", ""},
         {"10.0.0.1", "10.0.1.1"},
         wxString::Format(kSecondOutside, "10.0.1.1", "10.0.0.0/24"),
         2},
        {"the network's first and last addresses are in it",
         {"10.0.0.10", "255.255.255.0", "", ""},
         {"10.0.0.0", "10.0.0.255"},
         ""},
        {"one past the last is not",
         {"10.0.0.10", "255.255.255.0", "", ""},
         {"10.0.0.255", "10.0.1.0"},
         wxString::Format(kSecondOutside, "10.0.1.0", "10.0.0.0/24"),
         2},
        {"a /23 takes in the next 256", {"10.0.0.10", "255.255.254.0", "", ""}, {"10.0.1.255", "10.0.0.1"}, ""},
        {"just below a /23 that starts at 10.0.2.0",
         {"10.0.2.10", "255.255.254.0", "", ""},
         {"10.0.1.255", "10.0.3.1"},
         wxString::Format(kFirstOutside, "10.0.1.255", "10.0.2.0/23"),
         1},
        {"no gateway set (0.0.0.0) is outside too",
         {"10.0.0.10", "255.255.255.0", "", ""},
         {"0.0.0.0", "10.0.0.1"},
         wxString::Format(kFirstOutside, "0.0.0.0", "10.0.0.0/24"),
         1},
        {"a gateway given replaces theirs", {"10.0.0.10", "255.255.255.0", "10.0.0.1", ""}, {"192.168.1.1"}, ""},
        {"a DNS server outside the network is fine",
         {"10.0.0.10", "255.255.255.0", "", "198.51.100.53"},
         {"10.0.0.1", "10.0.0.1"},
         ""},
        {"a gateway that could not be read is left to the write",
         {"10.0.0.10", "255.255.255.0", "", ""},
         {nullptr, "10.0.0.1"},
         ""},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        // There is one device for each gateway in the row, so a device's ID minus 1 finds its
        // gateway in the callback below.
        const std::vector<DeviceIdentity> listed =
            DevicesAt(std::vector<const char*>(test.ownGateways.size(), "192.168.1.254"));
        std::vector<DeviceId> asked;
        const AddressPlan plan = PlanAddresses(test.request, listed, listed, [&](const DeviceIdentity& device) {
            asked.push_back(device.id);
            const char* own = test.ownGateways.at(device.id - 1);
            // An empty optional means the gateway is not known, which does not stop the plan. That
            // differs from a failed read given back as a Result, which refuses it.
            return own ? std::optional<wxString>(own) : std::nullopt;
        });
        // All devices are asked even when the first gateway already lies outside, as in the first
        // row. A typed gateway replaces the devices' own, so then none is asked.
        EXPECT_EQ(asked.size(), test.request.gateway.empty() ? listed.size() : 0u) << "each device asked once";
        EXPECT_EQ(Said(plan.result), test.message);
        const bool refused = !test.message.empty();
        if (refused)
        {
            EXPECT_EQ(plan.result.code, ResultCode::Invalid);
            EXPECT_EQ(plan.refusal, PlanRefusal::KeptGatewayOutside);
            // The plan names the first device whose gateway is outside, in the order of the list.
            // Its ID and the gateway are also fields of their own, so a caller need not take them
            // out of the message.
            EXPECT_EQ(plan.gatewayKeeper.id, test.keeper);
            EXPECT_EQ(plan.keptGateway, test.ownGateways.at(test.keeper - 1));
            EXPECT_TRUE(plan.devices.empty());
            // A format and its parts, which a window says in its own language.
            EXPECT_STREQ(plan.result.message.utf8_str(), kKeptGatewayOutsideMessage);
        }
        else
        {
            EXPECT_EQ(plan.refusal, PlanRefusal::None);
            EXPECT_EQ(plan.devices.size(), listed.size());
        }
        // The write's own check agrees, up to the device named: it refuses that one alone.
        for (size_t k = 0; k < (refused ? test.keeper : listed.size()); ++k)
        {
            // Without a known gateway there is nothing to compare, and with a typed one the
            // device's own would be replaced, so the write's check has no kept gateway to judge.
            if (!test.ownGateways[k] || !test.request.gateway.empty())
                continue;
            // Rebuilds what the write would see: loaded is the device as it is now, and assigned
            // is a copy in which only the address and the mask change, so the old gateway comes
            // along.
            DeviceSettings loaded = SampleSettings();
            loaded.ipAddress = "192.168.1.254";
            loaded.gateway = test.ownGateways[k];
            DeviceSettings assigned = loaded;
            // Every device is tried with the first address. The gateway check depends on the
            // network, which is the same for all the addresses a plan hands out.
            assigned.ipAddress = test.request.first;
            assigned.netMask = test.request.netmask;
            const std::optional<SettingsProblem> problem = ValidateSettings(assigned, &loaded);
            // Only a problem in the gateway field counts as agreement. When the second device is
            // the one named, the loop makes two turns: device 1 must pass and device 2 must be
            // refused. Devices after the named one are not tried, as their gateways may be outside
            // too.
            EXPECT_EQ(problem && problem->field == SettingsField::Gateway, refused && k + 1 == test.keeper)
                << "device " << k + 1 << ": " << (problem ? problem->message : "");
        }
    }
}

// The gateways the devices keep are routers' addresses: no device is given one, as none is
// given the gateway typed.
TEST(AddressPlan, TheGatewaysKeptAreSkipped)
{
    // The gateways are .10, unknown and .12. The count starts at .10, which is skipped even for
    // device 1, whose own gateway it is; .11 goes to device 1, .12 is skipped, and .13 and .14 go
    // to the others.
    const std::vector<DeviceIdentity> listed = DevicesAt({"192.168.1.254", "192.168.1.254", "192.168.1.254"});
    const std::vector<const char*> own = {"10.0.0.10", nullptr, "10.0.0.12"};
    const auto ownGateway = [&own](const DeviceIdentity& device) {
        const char* gateway = own.at(device.id - 1);
        return gateway ? std::optional<wxString>(gateway) : std::nullopt;
    };
    const AddressPlan plan = PlanAddresses({"10.0.0.10", "255.255.255.0", "", ""}, listed, listed, ownGateway);
    ASSERT_TRUE(plan.result.Ok()) << plan.result.message;
    EXPECT_EQ(plan.devices.at(0).to, "10.0.0.11");
    EXPECT_EQ(plan.devices.at(1).to, "10.0.0.13");
    EXPECT_EQ(plan.devices.at(2).to, "10.0.0.14");

    // And they count against the network.
    const AddressPlan full = PlanAddresses({"10.0.0.9", "255.255.255.252", "", ""}, listed, listed, ownGateway);
    EXPECT_EQ(full.refusal, PlanRefusal::LeavesNetwork);
    EXPECT_EQ(Said(full.result),
              "The addresses from 10.0.0.9 leave the network 10.0.0.8/30: only 1 of the 3 devices fit.");
}

// A gateway that could not be read may be the very address the plan hands out: the plan is
// refused, naming the device and the failure, with the read's own code, and the devices
// after it are not asked. A plan refused anyway says why; a gateway typed needs no read.
TEST(AddressPlan, AGatewayThatCannotBeReadRefusesThePlan)
{
    const std::vector<DeviceIdentity> listed = DevicesAt({"192.168.1.254", "192.168.1.254", "192.168.1.254"});
    const struct
    {
        const char* what;
        Result failure;
    } cases[] = {
        {"silent", LibraryResult(VELMORALIB_ERR_TIMEOUT)},
        {"answered wrongly", {ResultCode::Misanswered, "The device answered with another sequence number."}},
        {"connection lost", {ResultCode::Connection, "Connection error!", "Connection reset by peer"}},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        std::vector<DeviceId> asked;
        // The return type is spelled out because the lambda gives back two different types, a
        // failed Result or an optional address, and the compiler could not deduce one from both.
        const OwnGateway secondUnread = [&](const DeviceIdentity& device) -> OwnGatewayRead {
            asked.push_back(device.id);
            if (device.id == 2)
                return test.failure;
            return std::optional<wxString>("10.0.0.1");
        };
        const AddressPlan plan = PlanAddresses({"10.0.0.10", "255.255.255.0", "", ""}, listed, listed, secondUnread);
        EXPECT_EQ(plan.refusal, PlanRefusal::GatewayUnread);
        // The failure's own code is passed on, so a caller can still tell a timeout from a lost
        // connection; the failure's text appears in brackets inside the plan's message.
        EXPECT_EQ(plan.result.code, test.failure.code);
        EXPECT_EQ(plan.gatewayKeeper.id, 2u);
        EXPECT_EQ(Said(plan.result), "The gateway of device 00002 could not be read (" + ResultText(test.failure) +
                                         "): the plan might hand out that address. Enter a gateway, or try again.");
        EXPECT_TRUE(plan.devices.empty());
        // Device 3 is missing here: the first failed read ends the asking, which spares further
        // waits when devices do not answer.
        EXPECT_EQ(asked, (std::vector<DeviceId>{1, 2}));

        // From .253 only .253 and .254 are left for three devices. The plan would fail whatever
        // the gateways are, so that reason is given and not the failed read.
        const AddressPlan leaves = PlanAddresses({"10.0.0.253", "255.255.255.0", "", ""}, listed, listed, secondUnread);
        EXPECT_EQ(leaves.refusal, PlanRefusal::LeavesNetwork);

        // The two plans above added IDs to this list, so it must be emptied before the check that
        // a typed gateway causes no reads.
        asked.clear();
        const AddressPlan typed =
            PlanAddresses({"10.0.0.10", "255.255.255.0", "10.0.0.1", ""}, listed, listed, secondUnread);
        EXPECT_TRUE(typed.result.Ok()) << Said(typed.result);
        EXPECT_EQ(typed.devices.size(), 3u);
        EXPECT_TRUE(asked.empty());
    }
}

// A listed device whose address could not be read may hold the one handed out: chosen or
// not, it refuses the plan by name, before any device is asked for its gateway.
TEST(AddressPlan, ADeviceWhoseAddressIsNotKnownRefusesThePlan)
{
    // An empty address stands for one that could not be read.
    const std::vector<DeviceIdentity> listed = DevicesAt({"192.168.1.254", "192.168.1.254", ""});
    // The first choice leaves device 3 out and the second includes it. The refusal must be the
    // same, because an address that is not known could clash with a planned one either way.
    for (const std::vector<DeviceId>& chosen : {std::vector<DeviceId>{1, 2}, std::vector<DeviceId>{1, 3}})
    {
        int asked = 0;
        const AddressPlan plan = PlanAddresses({"192.168.1.10", "255.255.255.0", "", ""}, Chosen(listed, chosen),
                                               listed, [&](const DeviceIdentity&) {
                                                   ++asked;
                                                   return std::optional<wxString>("192.168.1.1");
                                               });
        // This counts as a broken rule, like a malformed request, which fits with no device having
        // been asked for its gateway.
        EXPECT_EQ(plan.refusal, PlanRefusal::Rule);
        EXPECT_EQ(Said(plan.result), "The IP address of device 00003 is not known (it could not be read): the plan "
                                     "might hand it out. Search again.");
        EXPECT_TRUE(plan.devices.empty());
        EXPECT_EQ(asked, 0);
    }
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
        EXPECT_EQ(Said(result), test.message);
        EXPECT_EQ(result.Ok(), *test.message == '\0');
    }
    // The holder comes back as a pointer into the list that was passed in, not to a copy, so it
    // can be used only as long as that list lives unchanged.
    EXPECT_EQ(FindAddressHolder("192.168.1.11", 1, listed), &listed[1]);
}
