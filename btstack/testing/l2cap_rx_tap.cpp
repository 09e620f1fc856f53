// Taps HCI's hand-over to L2CAP: in the binaries linked with --wrap=BtL_LP_Rx_Data each packet
// is kept here instead of reaching L2CAP.
#include "bt_hci_acl.h"
#include "fake_layers.h"

#include <mutex>

namespace
{
// A stack thread may still write these while the process exits: they outlive it.
std::mutex &lock = *new std::mutex;
std::vector<azurn_testing::L2capPacket> &packets = *new std::vector<azurn_testing::L2capPacket>;
} // namespace

namespace azurn_testing
{

std::vector<L2capPacket> l2cap_received()
{
    std::lock_guard<std::mutex> guard(lock);
    return packets;
}

void clear_l2cap_received()
{
    std::lock_guard<std::mutex> guard(lock);
    packets.clear();
}

} // namespace azurn_testing

extern "C" void __wrap_BtL_LP_Rx_Data(BLM_BUF *buf, uint16_t handle, uint8_t pbf, uint8_t bcf)
{
    azurn_testing::L2capPacket p{handle, pbf, bcf, azurn_testing::chain_bytes(buf)};
    std::lock_guard<std::mutex> guard(lock);
    packets.push_back(std::move(p));
}
