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

void SearchList::Start(SearchResult* result)
{
    result_ = result;
    result_->count = 0;
    overflowCount_ = 0;
}

void SearchList::Add(DeviceId id)
{
    if (Contains(result_->ids, result_->count, id))
        return;
    if (result_->count < VELMORALIB_MAX_SEARCH_IDS)
    {
        result_->ids[result_->count++] = id;
        return;
    }
    if (overflowCount_ < MAX_OVERFLOW_IDS && !Contains(overflowIds_, overflowCount_, id))
        overflowIds_[overflowCount_++] = id;
}

int SearchList::ListIds(uint8_t* payload) const
{
    uint32_t listed = std::min<uint32_t>(result_->count, VELMORALIB_MAX_LISTED_IDS);
    for (uint32_t i = 0; i < listed; ++i)
        WriteBe32(payload + 4 * i, result_->ids[i]);
    return static_cast<int>(4 * listed);
}

}  // namespace velmoralib
