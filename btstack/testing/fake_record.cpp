// The record of calls into the fake layers, and the chain flattening the recording fakes share.
#include "fake_layers.h"

#include "blm_buf.h"

#include <mutex>

namespace
{
std::mutex lock;
std::vector<std::string> calls;
} // namespace

namespace azurn_testing
{

Bytes chain_bytes(BLM_BUF *buf)
{
    Bytes bytes;
    for (BLM_BUF *b = buf; b != nullptr; b = blm_buf_next(b))
        bytes.insert(bytes.end(), b->b_datap, b->b_datap + b->b_datalen);
    return bytes;
}

std::vector<std::string> layer_calls()
{
    std::lock_guard<std::mutex> guard(lock);
    return calls;
}

void record_layer_call(const std::string &call)
{
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(call);
}

void clear_layer_calls()
{
    std::lock_guard<std::mutex> guard(lock);
    calls.clear();
}

} // namespace azurn_testing
