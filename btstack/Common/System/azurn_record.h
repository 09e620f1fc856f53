/* The two calls of a record a layer registers with the layer below it: the register call keeps
 * the caller's record (NULL removes it), the in-force call gives it back, or the record's idle
 * one when none is registered: each member of the idle record answers as a layer that is not
 * running, so that a caller never tests for none. One atomic pointer between them: the start
 * registers, every task reads. */
#pragma once

#include <atomic>

#define AZURN_RECORD_CALLS(type, register_call, in_force_call, idle)                               \
    namespace                                                                                      \
    {                                                                                              \
    std::atomic<const type *> in_force_call##_record{nullptr};                                     \
    }                                                                                              \
    extern "C" void register_call(const type *record)                                              \
    {                                                                                              \
        in_force_call##_record.store(record, std::memory_order_release);                           \
    }                                                                                              \
    extern "C" const type *in_force_call(void)                                                     \
    {                                                                                              \
        const type *record = in_force_call##_record.load(std::memory_order_acquire);               \
        return record != nullptr ? record : &idle;                                                 \
    }
