// Stands in for the L2CAP channel lookup of the capture's filter until L2CAP is built.
#include "bt_l2cap_layer.h"
#include "fake_layers.h"

#include <mutex>

namespace
{

struct Channel {
    uint16_t handle;
    uint16_t cid;
    uint16_t psm;
};

std::mutex lock;
// A channel's place in this list is its channel number: the lookup returns it and BtL_CO_Ch_Psm
// takes it back, so clearing the list voids numbers given out before.
std::vector<Channel> channels;

} // namespace

namespace azurn_testing
{

void set_l2cap_channel(uint16_t handle, uint16_t cid, uint16_t psm)
{
    std::lock_guard<std::mutex> guard(lock);
    channels.push_back({handle, cid, psm});
}

void clear_l2cap_channels()
{
    std::lock_guard<std::mutex> guard(lock);
    channels.clear();
}

} // namespace azurn_testing

extern "C" uint8_t BtL_Find_CO_Ch_lcid(uint16_t handle, uint16_t cid, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    // The first match wins; a repeated handle and cid takes up an index but is not found.
    for (size_t i = 0; i < channels.size(); ++i)
        if (channels[i].handle == handle && channels[i].cid == cid)
            return static_cast<uint8_t>(i);
    return BTL_NO_CHANNEL;
}

extern "C" uint16_t BtL_CO_Ch_Psm(uint8_t index)
{
    std::lock_guard<std::mutex> guard(lock);
    // An index past the list gives PSM 0.
    return index < channels.size() ? channels[index].psm : 0;
}
