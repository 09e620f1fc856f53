// Records the events the transport hands over.
#include "btk_buf.h"
#include "recorded_calls.h"

#include <cstdio>
#include <mutex>

namespace
{
// A stack thread may still write these while the process exits: they outlive it.

std::mutex &lock = *new std::mutex;
std::vector<azurn_testing::Bytes> &received = *new std::vector<azurn_testing::Bytes>;

void keep(BLM_BUF *buf)
{
    azurn_testing::Bytes bytes{4};
    const azurn_testing::Bytes data = azurn_testing::chain_bytes(buf);
    bytes.insert(bytes.end(), data.begin(), data.end());
    {
        std::lock_guard<std::mutex> guard(lock);
        received.push_back(bytes);
    }
    BtK_Buf_FreeEx(buf);
}

} // namespace

namespace azurn_testing
{

std::vector<Bytes> hci_received()
{
    std::lock_guard<std::mutex> guard(lock);
    return received;
}

void clear_hci_received()
{
    std::lock_guard<std::mutex> guard(lock);
    received.clear();
}

void record_event(BLM_BUF *buf)
{
    keep(buf);
}

} // namespace azurn_testing
