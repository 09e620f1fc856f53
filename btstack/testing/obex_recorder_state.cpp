// The state of the OBEX engine's recording transports, under one lock while the workers run.
#include "fake_obex.h"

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

} // namespace azurn_testing
