// The taps of bredr_tap.h (no test cases of its own).
#include "bredr_tap.h"

using bredr_tap::Bytes;

#include "bt_l2cap_sender.h"
#include "btk_buf.h"

#include <mutex>

namespace
{
// Stands between L2CAP and four functions the linker's wrap option redirects: callers land in a
// __wrap_ function, which keeps a copy of what was passed and either swallows the buffer or hands
// it on to the __real_ one. The bredr_tap functions at the end switch the taps and read the logs
// from the test's side. Since stack threads may write while a test reads, the logs are guarded by
// lock and handed out as copies.
std::mutex lock;
bool capture;
bool process;
std::vector<bredr_tap::Frame> queued;
std::vector<bredr_tap::Timer> armed;
bool capture_s;
std::vector<Bytes> sframes_queued;
} // namespace

extern "C" {
uint32_t __real_BtL_Sender_AddSignaling(uint8_t link, BLM_BUF *buf);
uint32_t __real_BtL_Sender_AddSframe(uint8_t channel, BLM_BUF *buf);
void __real_BtL_Process_Sig_Event(BLM_BUF *buf, uint16_t handle);
int __real_sup_set_timer(sup_timer_callback callback, uint64_t delay, uint32_t param, int32_t *id,
                         uint32_t flags);

uint32_t __wrap_BtL_Sender_AddSignaling(uint8_t link, BLM_BUF *buf)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (capture) {
            const Bytes b = azurn_testing::chain_bytes(buf);
            // Four bytes of basic header, then code, identifier and a two-byte length put the
            // payload at offset 8: a 12-byte frame leaves 4 bytes of payload. A shorter one is
            // freed unrecorded.
            if (b.size() >= 8)
                queued.push_back({link, b[4], b[5], Bytes(b.begin() + 8, b.end())});
        }
    }
    if (!capture)
        return __real_BtL_Sender_AddSignaling(link, buf);
    // The wrapper stands in for the sender, so it must free the buffer itself and report it
    // queued.
    BtK_Buf_FreeEx(buf);
    return BTL_SENDER_QUEUED;
}

uint32_t __wrap_BtL_Sender_AddSframe(uint8_t channel, BLM_BUF *buf)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (capture_s)
            sframes_queued.push_back(azurn_testing::chain_bytes(buf));
    }
    if (!capture_s)
        return __real_BtL_Sender_AddSframe(channel, buf);
    BtK_Buf_FreeEx(buf);
    return BTL_SENDER_QUEUED;
}

void __wrap_BtL_Process_Sig_Event(BLM_BUF *buf, uint16_t handle)
{
    azurn_testing::record_delivery("BtL_Process_Sig_Event", handle, buf);
    if (process)
        __real_BtL_Process_Sig_Event(buf, handle);
}

int __wrap_sup_set_timer(sup_timer_callback callback, uint64_t delay, uint32_t param, int32_t *id,
                         uint32_t flags)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        armed.push_back({callback, delay, param});
    }
    return __real_sup_set_timer(callback, delay, param, id, flags);
}
}

namespace bredr_tap
{

void capture_signalling(bool on)
{
    std::lock_guard<std::mutex> guard(lock);
    capture = on;
}

std::vector<Frame> frames()
{
    std::lock_guard<std::mutex> guard(lock);
    return queued;
}

void clear_frames()
{
    std::lock_guard<std::mutex> guard(lock);
    queued.clear();
}

void process_signalling(bool on)
{
    process = on;
}

std::vector<Timer> timers()
{
    std::lock_guard<std::mutex> guard(lock);
    return armed;
}

void clear_timers()
{
    std::lock_guard<std::mutex> guard(lock);
    armed.clear();
}

Timer last_timer(sup_timer_callback callback, uint32_t param)
{
    std::lock_guard<std::mutex> guard(lock);
    // Searched from the newest entry back, since the same timer may have been armed several times.
    for (auto it = armed.rbegin(); it != armed.rend(); ++it)
        if (it->callback == callback && it->param == param)
            return *it;
    return {callback, 0, param};
}

void capture_sframes(bool on)
{
    std::lock_guard<std::mutex> guard(lock);
    capture_s = on;
    // Switching off clears too, so read sframes() first.
    sframes_queued.clear();
}

std::vector<Bytes> sframes()
{
    std::lock_guard<std::mutex> guard(lock);
    return sframes_queued;
}

} // namespace bredr_tap
