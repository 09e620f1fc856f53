// The state of the OBEX taps: what the transports were handed and what the tapped neighbours
// answer, under one lock while the workers run.
#include "fake_obex.h"

#include "bto_job.h"

namespace azurn_testing
{

ObexFakes &obex_fakes()
{
    static ObexFakes fakes;
    return fakes;
}

std::mutex &obex_fakes_lock()
{
    static std::mutex lock;
    return lock;
}

void obex_fakes_reset()
{
    std::lock_guard<std::mutex> guard(obex_fakes_lock());
    obex_fakes() = ObexFakes{};
}

uint32_t obex_process(std::function<uint32_t(uint16_t, BTO_PACKET *)> ObexFakes::*handler,
                      uint16_t slot, BTO_PACKET *packet)
{
    std::function<uint32_t(uint16_t, BTO_PACKET *)> h;
    {
        std::lock_guard<std::mutex> guard(obex_fakes_lock());
        h = obex_fakes().*handler;
    }
    return h ? h(slot, packet) : BTO_EVT_NONE;
}

} // namespace azurn_testing
