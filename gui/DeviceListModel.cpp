/*
 * Holds the listed devices with what is known of each, and works out the texts, the order and the
 * address clashes a list shows. Fill replaces the whole content: it makes an entry per ID, then
 * merges in the identities and failures, then marks clashes. RecordWrite later lays the values a
 * device holds after a write over its identity. Cells, sorting and clash marking all go through
 * Shown, so they agree on those values. Sorting returns indexes and leaves the entries in place,
 * so an index stays good until the next Fill or Clear.
 */
#include "DeviceListModel.h"

#include <algorithm>
#include <numeric>
#include <wx/crt.h>

#include "Language.h"
#include "Workflow.h"

// A device without a name is known by its MAC address alone.
wxString DeviceLabel(const DeviceIdentity& identity)
{
    return identity.name.empty() ? identity.macAddress : identity.name + " (" + identity.macAddress + ")";
}

void DeviceListModel::Clear()
{
    devices.clear();
    sharedIds.clear();
    sharedAddressLines.clear();
    clashSummary.clear();
}

void DeviceListModel::Fill(const std::vector<DeviceId>& ids, const Identities& identities,
                           const std::vector<SharedId>& shared)
{
    Clear();
    devices.reserve(ids.size());
    for (DeviceId id : ids)
    {
        ListedDevice listed;
        listed.device = std::make_unique<Device>(id);
        // Set even before an identity is known: IndexOf searches by this field, and a device that
        // did not identify itself must still be found for its failure and later writes.
        listed.identity.id = id;
        devices.push_back(std::move(listed));
    }
    for (const DeviceIdentity& identity : identities.listed)
    {
        // An identity whose ID is not in the list is passed over; of two entries with the same ID,
        // the first receives it.
        if (const auto index = IndexOf(identity.id))
            devices[*index].identity = identity;
    }
    for (const IdentifyFailure& failure : identities.failed)
    {
        if (const auto index = IndexOf(failure.id))
            devices[*index].identifyFailure = failure.result;
    }
    sharedIds = shared;
    // Comes last, as it needs the merged identities and the shared IDs.
    MarkClashes();
}

std::optional<size_t> DeviceListModel::IndexOf(DeviceId id) const
{
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [id](const ListedDevice& listed) { return listed.identity.id == id; });
    if (found == devices.end())
        return std::nullopt;
    return static_cast<size_t>(found - devices.begin());
}

DeviceIdentity DeviceListModel::Shown(size_t index) const
{
    // Works on a copy in layers: a failure puts its message in the name column, then the values
    // held after a write replace name and addresses. The model is not among them, so a device that
    // failed to identify itself keeps "not identified" there even after a write.
    const ListedDevice& listed = devices.at(index);
    DeviceIdentity shown = listed.identity;
    if (listed.identifyFailure)
    {
        shown.model = Translate("not identified");
        shown.name = Translate(listed.identifyFailure->message);
    }
    if (listed.holds)
    {
        shown.name = listed.holds->name;
        shown.ipAddress = listed.holds->ipAddress;
        shown.macAddress = listed.holds->macAddress;
    }
    return shown;
}

std::array<wxString, DeviceListModel::kColumnCount> DeviceListModel::Cells(size_t index) const
{
    const DeviceIdentity shown = Shown(index);
    return {shown.model, shown.name, shown.ipAddress, shown.macAddress};
}

std::vector<size_t> DeviceListModel::UnsortedOrder() const
{
    std::vector<size_t> order(devices.size());
    // Filling from the back gives descending indexes, and the partition moves failed devices to
    // the front without disturbing the rest: of four devices with index 1 failed, 3 2 1 0 becomes
    // 1 3 2 0.
    std::iota(order.rbegin(), order.rend(), size_t(0));
    std::stable_partition(order.begin(), order.end(),
                          [this](size_t index) { return devices[index].identifyFailure.has_value(); });
    return order;
}

namespace {

wxString SortKey(int column, const wxString& cell)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Pads the parts of an IP address so that text order equals number order: a last part of 9
    // becomes 009 and 10 becomes 010, whereas plain text would put 10 first. A cell that does not
    // scan as four numbers is compared as lower-case text.
    if (column == 2 && wxSscanf(cell, "%u.%u.%u.%u", &a, &b, &c, &d) == 4)
        return wxString::Format("%03u.%03u.%03u.%03u", a, b, c, d);
    return cell.Lower();
}

}  // namespace

std::vector<size_t> DeviceListModel::SortedOrder(int column, bool ascending) const
{
    std::vector<wxString> keys;
    keys.reserve(devices.size());
    // The keys are made once per device rather than at each comparison. With devices listed, a
    // column outside the array makes at() throw.
    for (size_t index = 0; index < devices.size(); ++index)
        keys.push_back(SortKey(column, Cells(index).at(static_cast<size_t>(column))));
    std::vector<size_t> order(devices.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t first, size_t second) {
        int compared = keys[first].compare(keys[second]);
        // Equal keys fall back to the index, since std::sort does not keep the order of equals.
        // Descending is thus the exact reverse of ascending, and an entry compared with itself
        // gives false both ways, as std::sort requires.
        if (compared == 0)
            compared = first < second ? -1 : (first > second ? 1 : 0);
        return ascending ? compared < 0 : compared > 0;
    });
    return order;
}

void DeviceListModel::RecordWrite(const WriteReport& report)
{
    const auto index = IndexOf(report.id);
    if (!index || !report.holds)
        return;
    ListedDevice& listed = devices[*index];
    listed.holds = report.holds;
    // Once set, this stays set when a later report wrote nothing. Settings sent without an answer
    // count too, as the device may have taken them. Clash notes are not renewed here; that takes
    // another MarkClashes.
    listed.written = listed.written || !report.written.empty() || !report.unconfirmed.empty();
}

void DeviceListModel::MarkClashes()
{
    for (ListedDevice& listed : devices)
        listed.clashNote.clear();
    sharedAddressLines.clear();
    clashSummary.clear();
    std::vector<DeviceIdentity> shown;
    // One element per device in the same order, so the holders that come back serve as indexes
    // into both `shown` and `devices`.
    for (size_t index = 0; index < devices.size(); ++index)
        shown.push_back(Shown(index));
    for (const SharedAddress& shared : FindSharedAddresses(shown))
    {
        sharedAddressLines.push_back(wxString::Format(Translate("%i devices share %s"),
                                                      static_cast<int>(shared.holders.size()), shared.ipAddress));
        for (size_t holder : shared.holders)
        {
            wxString others;
            // Each holder's note names the others: if 0, 2 and 5 share an address, the note of 0
            // lists 2 and 5.
            for (size_t other : shared.holders)
            {
                if (other != holder)
                    others += (others.empty() ? "" : ", ") + DeviceLabel(shown[other]);
            }
            devices[holder].clashNote = wxString::Format(Translate("%s is also held by: %s"), shared.ipAddress, others);
        }
    }
    // A copy, so that the lines on shared IDs reach the summary but not `sharedAddressLines`.
    std::vector<wxString> lines = sharedAddressLines;
    // Every write to a shared ID is refused: that note replaces one of a shared address.
    for (const SharedId& shared : sharedIds)
    {
        const auto index = IndexOf(shared.id);
        if (!index)
            continue;
        lines.push_back(wxString::Format(Translate("%i devices answer as ID %s"), shared.devices,
                                         DeviceAt(*index).GetSerialNumber()));
        devices[*index].clashNote = Translate(kSharedIdRefusal);
    }
    for (const wxString& line : lines)
        clashSummary += (clashSummary.empty() ? "" : "; ") + line;
}
