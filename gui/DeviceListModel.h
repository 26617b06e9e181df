#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>
#include <wx/string.h>

#include "Device.h"
#include "DeviceSettings.h"
#include "Operations.h"

struct WriteReport;

// One device of the main window's list.
struct ListedDevice
{
    std::unique_ptr<Device> device;
    DeviceIdentity identity;                // as the search read it; only the ID when it could not
    std::optional<Result> identifyFailure;  // why its identity could not be read
    // What it held after the last write from this window, read back: its row shows that.
    std::optional<DeviceSettings> holds;
    bool written = false;  // settings were written to it from this window
    wxString clashNote;    // the others at its IP address, or that more than one device has its ID
};

// The devices the main window lists, in the order the search found them. A device's index
// is its place here; each row of the list carries the index of its device, so that rows may
// move without losing which device they are.
class DeviceListModel
{
public:
    // Columns: 0 model, 1 name, 2 IP, 3 MAC.
    static constexpr int kColumnCount = 4;

    void Clear();
    // The devices of a search: `ids` as they answered, what their identity reads gave, and the
    // IDs that more than one device answered as. Marks the clashes among them.
    void Fill(const std::vector<DeviceId>& ids, const Identities& identities, const std::vector<SharedId>& sharedIds);

    size_t Count() const { return devices.size(); }
    const ListedDevice& At(size_t index) const { return devices.at(index); }
    Device& DeviceAt(size_t index) const { return *devices.at(index).device; }
    std::optional<size_t> IndexOf(DeviceId id) const;

    // The device as its row shows it: as read, with name, IP and MAC as read back after a
    // write; one whose identity could not be read as "not identified", the reason its name.
    DeviceIdentity Shown(size_t index) const;
    // Shown's texts by column.
    std::array<wxString, kColumnCount> Cells(size_t index) const;

    // Every index, top row first: unsorted, the last found on top and those not identified
    // above all; sorted by a column, addresses by their numbers and texts without regard to
    // letter case, equal ones in the order found (reversed when descending).
    std::vector<size_t> UnsortedOrder() const;
    std::vector<size_t> SortedOrder(int column, bool ascending) const;

    // After a write: the device shows what the report read back, and is marked as written
    // when anything reached it. Clash marks are not redone: MarkClashes, once per batch.
    void RecordWrite(const WriteReport& report);
    // Marks again the devices that share their IP address, from what they show now, and the
    // IDs of the search (a write changes no ID).
    void MarkClashes();
    // One "3 devices share ..." per shared address, in the order of their first holders.
    const std::vector<wxString>& SharedAddressLines() const { return sharedAddressLines; }
    // Those and one "2 devices answer as ID ..." per shared ID, joined by "; "; empty when
    // nothing clashes.
    const wxString& ClashSummary() const { return clashSummary; }

private:
    std::vector<ListedDevice> devices;
    std::vector<SharedId> sharedIds;
    std::vector<wxString> sharedAddressLines;
    wxString clashSummary;
};

// How the window names a device to the person: its name and its MAC address, which its
// label shows.
wxString DeviceLabel(const DeviceIdentity& identity);
