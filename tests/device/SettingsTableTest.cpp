// The table of settings itself: each key reaches its own value, keys kept in one value of
// the device travel together, and the key list of docs/cli.md says what the table says.
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <set>

#include "SampleSettings.h"
#include "SettingKeys.h"

namespace {

// A value of its own in every field that is no choice, and no field as it is by default, so
// that a key reaching its neighbour's shows.
DeviceSettings DistinctSettings()
{
    DeviceSettings s = SampleSettings();
    s.dhcp = 1;
    s.mode = WorkingMode::Multicast;
    s.listenPort = "11";
    s.udp = {"13", "14", "203.0.113.15", 0};
    s.multicast = {"16", "17", "224.0.1.18", 1};
    s.passwordEnabled = 1;
    return s;
}

// The backticked words of a text, in order.
std::vector<std::string> Quoted(const std::string& text)
{
    std::vector<std::string> words;
    const std::regex quoted("`([^`]*)`");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), quoted); match != std::sregex_iterator(); ++match)
        words.push_back((*match)[1]);
    return words;
}

// What the docs' "written when" column says of a setting, from the table.
std::string WrittenWhenText(const SettingKey& key)
{
    const auto modes = [](ModeUse use) {
        std::string text;
        for (WorkingMode mode : kWorkingModes)
            if (ModeUses(mode, use))
                text += std::string(text.empty() ? "mode `" : " or `") + WorkingModeName(mode) + "`";
        return text;
    };
    switch (key.when)
    {
    case WrittenWhen::Always: return "always";
    case WrittenWhen::DhcpDisabled: return "DHCP disabled";
    case WrittenWhen::ModeListens: return modes(ModeUse::ListenPort);
    case WrittenWhen::ModeHasServers: return modes(ModeUse::ServerList);
    case WrittenWhen::ModeUdp: return modes(ModeUse::Udp);
    case WrittenWhen::ModeMulticast: return modes(ModeUse::Multicast);
    }
    return "?";
}

struct DocRow
{
    std::vector<std::string> keys;
    std::string values;
    std::string written;
};

// The rows of the table under "## Settings keys" in docs/cli.md.
std::vector<DocRow> DocumentedKeys()
{
    std::ifstream doc(VELMORA_CLI_DOC);
    std::vector<DocRow> rows;
    bool inSection = false;
    const std::regex row(R"(^\| (.*) \| (.*) \| (.*) \|$)");
    for (std::string line; std::getline(doc, line);)
    {
        if (line.rfind("## ", 0) == 0)
            inSection = line == "## Settings keys";
        std::smatch cells;
        if (inSection && std::regex_match(line, cells, row) && cells[1].str().front() == '`')
            rows.push_back({Quoted(cells[1]), cells[2], cells[3]});
    }
    return rows;
}

}  // namespace

TEST(SettingsTable, EachKeyStoresAndShowsItsOwnValue)
{
    const DeviceSettings distinct = DistinctSettings();
    std::set<std::string> values;
    for (const SettingKey& key : SettingKeys())
    {
        SCOPED_TRACE(key.name);
        const nlohmann::json value = key.get(distinct);
        ASSERT_FALSE(value.is_null());
        // Choices of one list (DHCP and protection) may coincide; any other value is one key's.
        if (key.choices.empty())
        {
            EXPECT_TRUE(values.insert(value.dump()).second) << value.dump() << " is another key's value too";
        }
        // Stored into settings that hold nothing else, the value comes back under this key only.
        DeviceSettings stored;
        ASSERT_EQ(key.set(stored, value), std::nullopt);
        EXPECT_EQ(key.get(stored), value);
        for (const SettingKey& other : SettingKeys())
        {
            if (&other != &key)
            {
                EXPECT_EQ(other.get(stored), other.get(DeviceSettings())) << other.name << " changed too";
            }
        }
    }
}

TEST(SettingsTable, KeysOfOneDeviceValueTravelTogether)
{
    const std::vector<SettingKey>& keys = SettingKeys();
    std::set<std::string> names;
    for (size_t i = 0; i < keys.size(); ++i)
    {
        SCOPED_TRACE(keys[i].name);
        EXPECT_TRUE(names.insert(keys[i].name).second) << "given twice";
        ASSERT_NE(keys[i].read, nullptr);
        ASSERT_NE(keys[i].write, nullptr);
        // One request reads and writes the keys of one attribute, which stand side by side and
        // are written in the same cases, so that a commit sends it once and a read asks once.
        for (size_t j = i + 1; j < keys.size(); ++j)
        {
            SCOPED_TRACE(keys[j].name);
            const bool sameAttribute = keys[i].attribute == keys[j].attribute;
            EXPECT_EQ(keys[i].read == keys[j].read, sameAttribute);
            EXPECT_EQ(keys[i].write == keys[j].write, sameAttribute);
            if (!sameAttribute)
                continue;
            EXPECT_EQ(keys[i].when, keys[j].when);
            EXPECT_EQ(keys[j - 1].attribute, keys[i].attribute) << "apart from the other keys of its attribute";
        }
    }
    // Every field a check can refuse but the new password is a setting, whose value the check weighs.
    for (SettingsField field :
         {SettingsField::MacAddress, SettingsField::IpAddress, SettingsField::NetMask, SettingsField::Gateway,
          SettingsField::Dns, SettingsField::UdpRemoteIp, SettingsField::UdpLocalPort, SettingsField::UdpRemotePort,
          SettingsField::MulticastIp, SettingsField::MulticastLocalPort, SettingsField::MulticastRemotePort,
          SettingsField::ListenPort, SettingsField::Name, SettingsField::ServerList, SettingsField::FrameSplitInterval,
          SettingsField::FrameSplitLength})
        EXPECT_NE(FindSettingKey(field), nullptr) << static_cast<int>(field);
    EXPECT_EQ(FindSettingKey(SettingsField::NewPassword), nullptr);
}

// A commit writes a key only when `same` says the device holds another value, and a preview
// lists it by the same test: `same` must agree with the values themselves, for any settings.
// Among them: values that differ but read alike (a choice outside its list, a name after its
// NUL, text the UTF-8 encoding cannot carry) and values alike in their members.
TEST(SettingsTable, KeysCompareAsTheirValuesDo)
{
    std::vector<DeviceSettings> variants = {DistinctSettings(), SampleSettings(), DeviceSettings()};
    // Each key in turn given another settings' value, so that every key differs once alone.
    for (const SettingKey& key : SettingKeys())
    {
        DeviceSettings changed = DistinctSettings();
        ASSERT_EQ(key.set(changed, key.get(SampleSettings())), std::nullopt) << key.name;
        variants.push_back(changed);
    }
    const auto variant = [](const std::function<void(DeviceSettings&)>& change) {
        DeviceSettings s = DistinctSettings();
        change(s);
        return s;
    };
    variants.insert(variants.end(),
                    {
                        variant([](DeviceSettings& s) { s.baudRate = -1; }),
                        variant([](DeviceSettings& s) { s.baudRate = 99; }),
                        variant([](DeviceSettings& s) { s.mode.reset(); }),
                        variant([](DeviceSettings& s) { s.name = wxString("Pump hall\0north", 15); }),
                        variant([](DeviceSettings& s) { s.name = wxString("Pump hall\0south", 15); }),
                        variant([](DeviceSettings& s) {
                            s.name = wxString::FromUTF8("Pumpenhalle S\xc3\xbc"
                                                        "d");
                        }),
                        variant([](DeviceSettings& s) { s.name = wxString(wxUniChar(0xd800)); }),
                        variant([](DeviceSettings& s) { s.name = wxString(wxUniChar(0xdc00)); }),
                        variant([](DeviceSettings& s) { s.name.clear(); }),
                        variant([](DeviceSettings& s) { s.servers.pop_back(); }),
                        variant([](DeviceSettings& s) { s.servers.back().port = "4002"; }),
                        variant([](DeviceSettings& s) { s.servers.front().host = "LOGGER.example.com"; }),
                        variant([](DeviceSettings& s) { std::swap(s.servers.front(), s.servers.back()); }),
                        variant([](DeviceSettings& s) { s.udp.address = "203.0.113.16"; }),
                        variant([](DeviceSettings& s) { s.multicast.remotePort = "016"; }),
                        variant([](DeviceSettings& s) { s.frameSplitLength = 999; }),
                    });
    for (const SettingKey& key : SettingKeys())
    {
        SCOPED_TRACE(key.name);
        for (size_t i = 0; i < variants.size(); ++i)
        {
            for (size_t j = 0; j < variants.size(); ++j)
            {
                EXPECT_EQ(key.same(variants[i], variants[j]), key.get(variants[i]) == key.get(variants[j]))
                    << key.get(variants[i]).dump() << " against " << key.get(variants[j]).dump();
            }
        }
    }
}

TEST(SettingsTable, FindsAKeyByItsWholeNameOnly)
{
    for (const SettingKey& key : SettingKeys())
        EXPECT_EQ(FindSettingKey(key.name), &key) << key.name;
    for (const char* name : {"", "m", "mod", "modes", "MODE", "mode ", "udp", "udp-local-port-", "zzz", "aaa"})
        EXPECT_EQ(FindSettingKey(std::string(name)), nullptr) << '"' << name << '"';
    EXPECT_EQ(FindSettingKey(std::string("mode\0x", 6)), nullptr);
}

// A key added, dropped or moved, a choice renamed or a mode that uses another setting shows
// here before a reader of the docs is misled.
TEST(SettingsTable, TheDocsListEveryKeyAsTheTableHasIt)
{
    const std::vector<DocRow> rows = DocumentedKeys();
    ASSERT_FALSE(rows.empty()) << VELMORA_CLI_DOC;
    std::vector<std::string> documented;
    for (const DocRow& row : rows)
    {
        for (const std::string& name : row.keys)
        {
            SCOPED_TRACE(name);
            documented.push_back(name);
            const SettingKey* key = FindSettingKey(name);
            if (!key)
                continue;  // the comparison of the lists below names it
            EXPECT_EQ(row.written, WrittenWhenText(*key));
            if (!key->choices.empty())
            {
                EXPECT_EQ(Quoted(row.values), key->choices);
            }
        }
    }
    std::vector<std::string> table;
    for (const SettingKey& key : SettingKeys())
        table.push_back(key.name);
    EXPECT_EQ(documented, table);
}
