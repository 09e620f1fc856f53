// The record of calls into the fake layers, and the chain flattening and hex text the recording
// fakes share.
#include "recorded_calls.h"

#include "blm_buf.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace
{
// The stack's threads may still record while the process exits: the record outlives them.
std::mutex &lock = *new std::mutex;
std::vector<std::string> &calls = *new std::vector<std::string>;
std::atomic<void (*)()> settle{nullptr};

void settle_calls()
{
    // The pointer is loaded once, so the one tested is the one called even if another thread
    // resets it in between.
    if (void (*f)() = settle.load())
        f();
}

} // namespace

namespace azurn_testing
{

std::string hex_text(const uint8_t *bytes, size_t n)
{
    std::string out;
    // Two digits and the terminator; byte 0x0a gives "0a".
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

Bytes chain_bytes(BLM_BUF *buf)
{
    Bytes bytes;
    for (BLM_BUF *b = buf; b != nullptr; b = blm_buf_next(b))
        bytes.insert(bytes.end(), b->b_datap, b->b_datap + b->b_datalen);
    return bytes;
}

// Three bytes 1, 2, 3 give " 3 010203". A zero length gives " 0" without reading the chain. If the
// chain is shorter than the length, the digits stop at its end while the stated length stays.
std::string value_text_of(uint16_t length, BLM_BUF *buf)
{
    std::string text = " " + std::to_string(length);
    if (length == 0)
        return text;
    const Bytes bytes = chain_bytes(buf);
    text += " ";
    char two[3];
    for (size_t i = 0; i < length && i < bytes.size(); ++i) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

// All four numbers are passed whatever the format uses; snprintf ignores the surplus. The
// formatted part is cut at 127 characters, but the tail is appended afterwards and stays whole.
void record_call(const char *format, unsigned a, unsigned b, unsigned c, unsigned d,
                 const std::string &tail)
{
    char text[128];
    snprintf(text, sizeof text, format, a, b, c, d);
    record_layer_call(text + tail);
}

void set_layer_calls_settle(void (*f)())
{
    settle = f;
}

std::vector<std::string> layer_calls()
{
    // Settling comes before the lock: a hook that records, or waits for a thread that does, needs
    // this same mutex and would deadlock.
    settle_calls();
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
    settle_calls();
    std::lock_guard<std::mutex> guard(lock);
    calls.clear();
}

std::vector<std::string> take_layer_calls()
{
    settle_calls();
    std::lock_guard<std::mutex> guard(lock);
    // Copying out and emptying happen under one lock, so a call recorded meanwhile is kept for the
    // next take. Calling layer_calls() and then clear_layer_calls() could lose it.
    return std::exchange(calls, {});
}

} // namespace azurn_testing
