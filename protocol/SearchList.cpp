#include "SearchList.h"

#include <algorithm>

#include "Frame.h"

namespace velmoralib {

namespace {

bool Contains(const DeviceId* ids, uint32_t count, DeviceId id)
{
    return std::find(ids, ids + count, id) != ids + count;
}

}  // namespace

void SearchList::Start(SearchResult* found)
{
    result = found;
    result->count = 0;
    overflowCount = 0;
    overflowCapped = false;
}

void SearchList::Add(DeviceId id)
{
    if (Contains(result->ids, result->count, id))
        return;
    if (result->count < VELMORALIB_MAX_SEARCH_IDS)
    {
        result->ids[result->count++] = id;
        return;
    }
    if (Contains(overflowIds, overflowCount, id))
        return;
    if (overflowCount < kMaxOverflowIds)
        overflowIds[overflowCount++] = id;
    else
        overflowCapped = true;
}

int SearchList::ListIds(uint8_t* payload) const
{
    uint32_t listed = std::min<uint32_t>(result->count, VELMORALIB_MAX_LISTED_IDS);
    for (uint32_t i = 0; i < listed; ++i)
        WriteBe32(payload + 4 * i, result->ids[i]);
    return static_cast<int>(4 * listed);
}

}  // namespace velmoralib
