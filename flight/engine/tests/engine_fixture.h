// An engine built through the facade over the trace stubs, with a callback that records every
// notification. One engine per case: the case's end takes it down (engine_takedown.h).
#pragma once

#include "engine_takedown.h"
#include "mirel_data_impl.h"
#include "mirel_manager.h"
#include "nimbral.h"
#include "nimbral_log_records.h"
#include "singleton.h"
#include "shipped_config.h"
#include "trace_stubs.h"

#include "manager_singleton.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

struct Notification {
    uint32_t code;
    std::vector<unsigned char> payload;
    bool operator==(const Notification &o) const { return code == o.code && payload == o.payload; }
};

inline std::vector<Notification> &notifications()
{
    static std::vector<Notification> sent;
    return sent;
}

inline int32_t recordNotification(void *, uint32_t code, const void *data, int32_t size)
{
    auto bytes = static_cast<const unsigned char *>(data);
    notifications().push_back({code, std::vector<unsigned char>(bytes, bytes + size)});
    traceStubs::trace().push_back("notify " + std::to_string(code));
    return 0;
}

// The notification as the test scripts write it: a code and a 4- or 1-byte value.
inline Notification withWord(uint32_t code, uint32_t value)
{
    std::vector<unsigned char> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return {code, bytes};
}
inline Notification withByte(uint32_t code, unsigned char value)
{
    return {code, {value}};
}
inline Notification bare(uint32_t code)
{
    return {code, {}};
}

class EngineTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        installShippedConfig(tree);
        qlog_record_clear();
        traceStubs::trace().clear();
        notifications().clear();
        sample.timestamp = 2500000;
        sample.HAL_fifo_size = 1;
        NIMBRAL_new(&sample, &command, &halValue, "not_supported", 0, "brick", "default");
        engine = static_cast<Mirel::Manager *>(Generic::ManagerSingleton::get());
        data = engineTakedown::engineData();
    }

    void registerCallback() { NIMBRAL_set_message_callback(&callbackContext, recordNotification); }

    // One engine step, as the control thread runs it.
    void step() { NIMBRAL_compute(&sample, &command); }

    testing_board::BoardTree tree;
    static inline HAL_acquisition_t sample{};
    static inline HAL_command_t command{};
    static inline int halValue = 5;
    static inline int callbackContext = 0;
    Mirel::Manager *engine = nullptr;
    Mirel::DataImpl *data = nullptr;
};
