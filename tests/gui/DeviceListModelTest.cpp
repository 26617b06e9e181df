// The main window's model of its devices, without a window: the order of the rows, the
// clash marks and what a write leaves, each by the device it belongs to.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "DeviceListModel.h"
#include "Workflow.h"

namespace {

constexpr int kModel = 0, kName = 1, kIp = 2, kMac = 3;

// Found in this order (their indexes 0 to 4); 13 answered the search but not its identity
// reads. Names and models differ in letter case only where it must not matter, and the
// addresses sort differently as numbers than as text.
DeviceListModel SortFixture()
{
    Identities identities;
    identities.listed = {{11, "VS-200", "beta", "192.168.1.100", "00-1A-2B-00-00-04"},
                         {12, "vs-100", "Alpha", "192.168.1.9", "00-1A-2B-00-00-02"},
                         {14, "VS-100", "alpha", "10.0.0.1", "00-1A-2B-00-00-05"},
                         {15, "VS-300", "Gamma", "192.168.1.20", "00-1A-2B-00-00-01"}};
    identities.failed = {{13, {ResultCode::Timeout, "Command Timeout, device offline?"}}};
    DeviceListModel model;
    model.Fill({11, 12, 13, 14, 15}, identities, {});
    return model;
}

std::vector<DeviceId> Ids(const DeviceListModel& model, const std::vector<size_t>& order)
{
    std::vector<DeviceId> ids;
    for (size_t index : order)
        ids.push_back(model.DeviceAt(index).GetId());
    return ids;
}

std::vector<std::string> Cells(const DeviceListModel& model, DeviceId id)
{
    std::vector<std::string> cells;
    for (const wxString& cell : model.Cells(*model.IndexOf(id)))
        cells.push_back(cell.utf8_string());
    return cells;
}

WriteReport Report(DeviceId id, const char* ipAddress, std::vector<std::string> written,
                   std::vector<std::string> unconfirmed = {})
{
    WriteReport report;
    report.id = id;
    report.written = std::move(written);
    report.unconfirmed = std::move(unconfirmed);
    DeviceSettings holds;
    holds.name = "Moved";
    holds.ipAddress = ipAddress;
    holds.macAddress = "02-00-00-00-00-99";
    report.holds = holds;
    return report;
}

}  // namespace

// Every index leads to its own device's texts, unidentified ones included.
TEST(DeviceListModelTest, EachDeviceShowsItsOwnTextsByColumn)
{
    const DeviceListModel model = SortFixture();
    ASSERT_EQ(model.Count(), 5u);
    EXPECT_EQ(Cells(model, 12), (std::vector<std::string>{"vs-100", "Alpha", "192.168.1.9", "00-1A-2B-00-00-02"}));
    EXPECT_EQ(Cells(model, 13),
              (std::vector<std::string>{"not identified", "Command Timeout, device offline?", "", ""}));
    EXPECT_EQ(model.Shown(*model.IndexOf(13)).id, 13u);
    EXPECT_TRUE(model.At(*model.IndexOf(13)).identifyFailure.has_value());
    EXPECT_FALSE(model.At(*model.IndexOf(12)).identifyFailure.has_value());
    EXPECT_FALSE(model.IndexOf(16).has_value());
}

TEST(DeviceListModelTest, OrdersTheRowsByEachColumnWithTiesInTheOrderFound)
{
    const DeviceListModel model = SortFixture();
    // Unsorted: as listed by a search, the last found on top, those not identified above all.
    EXPECT_EQ(Ids(model, model.UnsortedOrder()), (std::vector<DeviceId>{13, 15, 14, 12, 11}));
    const struct
    {
        int column;
        bool ascending;
        std::vector<DeviceId> ids;
    } cases[] = {
        // Addresses by their numbers: as text, .100 would come before .20 and .9.
        {kIp, true, {13, 14, 12, 15, 11}},
        {kIp, false, {11, 15, 12, 14, 13}},
        // Letter case does not matter; the two "alpha" keep the order found, reversed when
        // descending.
        {kName, true, {12, 14, 11, 13, 15}},
        {kName, false, {15, 13, 11, 14, 12}},
        {kModel, true, {13, 12, 14, 11, 15}},
        {kMac, true, {13, 15, 12, 11, 14}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("column " + std::to_string(c.column) + (c.ascending ? " up" : " down"));
        EXPECT_EQ(Ids(model, model.SortedOrder(c.column, c.ascending)), c.ids);
    }
}

// A device at a shared address names the others there; a shared ID's note says writes are
// refused. Two devices whose address could not be read share nothing.
TEST(DeviceListModelTest, MarksSharedAddressesAndSharedIds)
{
    Identities identities;
    identities.listed = {{21, "VS-100", "North", "192.168.1.254", "00-1A-2B-00-00-01"},
                         {22, "VS-100", "South", "192.168.1.254", "00-1A-2B-00-00-02"},
                         {23, "VS-100", "", "192.168.1.254", "00-1A-2B-00-00-03"},
                         {24, "VS-100", "West", "10.0.0.4", "00-1A-2B-00-00-04"},
                         {25, "VS-100", "Twin", "10.0.0.5", "00-1A-2B-00-00-05"}};
    identities.failed = {{26, {ResultCode::Timeout, "Command Timeout, device offline?"}},
                         {27, {ResultCode::Timeout, "Command Timeout, device offline?"}}};
    DeviceListModel model;
    model.Fill({21, 22, 23, 24, 25, 26, 27}, identities, {{25, 2}});
    auto note = [&](DeviceId id) { return model.At(*model.IndexOf(id)).clashNote.utf8_string(); };
    EXPECT_EQ(note(21), "192.168.1.254 is also held by: South (00-1A-2B-00-00-02), 00-1A-2B-00-00-03");
    EXPECT_EQ(note(22), "192.168.1.254 is also held by: North (00-1A-2B-00-00-01), 00-1A-2B-00-00-03");
    EXPECT_EQ(note(23), "192.168.1.254 is also held by: North (00-1A-2B-00-00-01), South (00-1A-2B-00-00-02)");
    EXPECT_EQ(note(24), "");
    EXPECT_EQ(note(25), kSharedIdRefusal);
    EXPECT_EQ(note(26), "");
    EXPECT_EQ(note(27), "");
    EXPECT_EQ(model.SharedAddressLines(), (std::vector<wxString>{"3 devices share 192.168.1.254"}));
    EXPECT_EQ(model.ClashSummary(), "3 devices share 192.168.1.254; 2 devices answer as ID 00025");

    // South moves onto West's address: North and the third still share theirs, South and West
    // now share one, and the shared ID keeps its mark, as no write changes an ID.
    model.RecordWrite(Report(22, "10.0.0.4", {"ip"}));
    model.MarkClashes();
    EXPECT_EQ(note(21), "192.168.1.254 is also held by: 00-1A-2B-00-00-03");
    EXPECT_EQ(note(22), "10.0.0.4 is also held by: West (00-1A-2B-00-00-04)");
    EXPECT_EQ(note(24), "10.0.0.4 is also held by: Moved (02-00-00-00-00-99)");
    EXPECT_EQ(note(25), kSharedIdRefusal);
    EXPECT_EQ(model.ClashSummary(),
              "2 devices share 192.168.1.254; 2 devices share 10.0.0.4; 2 devices answer as ID 00025");

    model.Clear();
    EXPECT_EQ(model.Count(), 0u);
    EXPECT_EQ(model.ClashSummary(), "");
    EXPECT_TRUE(model.SharedAddressLines().empty());
}

// What a write leaves goes to the device it was for, however the rows are ordered: its texts
// and its place when sorted are what it holds now, and it is marked written when anything
// reached it.
TEST(DeviceListModelTest, AWriteChangesOnlyItsOwnDevice)
{
    const struct
    {
        const char* what;
        WriteReport report;
        bool written;
        const char* ipShown;
    } cases[] = {
        {"written", Report(12, "192.168.1.200", {"ip", "name"}), true, "192.168.1.200"},
        {"sent without an answer", Report(12, "192.168.1.200", {}, {"ip"}), true, "192.168.1.200"},
        // Nothing reached the device: its row shows what it was read to hold, unmarked.
        {"not written", Report(12, "192.168.1.9", {}), false, "192.168.1.9"},
        {"failed before reading", WriteReport{}, false, "192.168.1.9"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DeviceListModel model = SortFixture();
        WriteReport report = c.report;
        report.id = 12;
        model.RecordWrite(report);
        const ListedDevice& device = model.At(*model.IndexOf(12));
        EXPECT_EQ(device.written, c.written);
        EXPECT_EQ(Cells(model, 12)[kIp], c.ipShown);
        EXPECT_EQ(Cells(model, 12)[kModel], "vs-100") << "a write does not change the model";
        for (DeviceId other : {11, 13, 14, 15})
            EXPECT_FALSE(model.At(*model.IndexOf(other)).written) << other;
        EXPECT_EQ(Cells(model, 11), (std::vector<std::string>{"VS-200", "beta", "192.168.1.100", "00-1A-2B-00-00-04"}));
        if (c.written)
        {
            EXPECT_EQ(Ids(model, model.SortedOrder(kIp, true)), (std::vector<DeviceId>{13, 14, 15, 11, 12}))
                << "sorted by the address it holds now";
        }
    }

    // Once written, a row stays so when a later write changes nothing; a device the list
    // does not hold (gone with a new search) is ignored; an unidentified device shows what a
    // write read back under its mark.
    DeviceListModel model = SortFixture();
    model.RecordWrite(Report(12, "192.168.1.200", {"ip"}));
    model.RecordWrite(Report(12, "192.168.1.200", {}));
    EXPECT_TRUE(model.At(*model.IndexOf(12)).written);
    model.RecordWrite(Report(99, "192.168.1.201", {"ip"}));
    model.RecordWrite(Report(13, "192.168.1.202", {"ip"}));
    EXPECT_EQ(Cells(model, 13),
              (std::vector<std::string>{"not identified", "Moved", "192.168.1.202", "02-00-00-00-00-99"}));
}
