// The AT engine's bench: the engine on a real RFCOMM DLC whose far side, the scripted RFCOMM
// peer, plays the phone. The phone reads each command text from the UIH payloads it receives
// and answers in chunks of chosen sizes; what the engine posts reaches two client modules of
// the bench, which record it, and its response timers run on the bench's time, which the cases
// move. Fake slots stand for links without RFCOMM.
#pragma once

#include "rfcomm_fixture.h"
#include "stack_log.h"
#include "uart_bt_at.h"
#include "uart_bt_at_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace at_test
{

constexpr uint8_t kAtChannel = 3;

// A post to one of the bench's two client modules.
struct Post {
    uint8_t module;
    uint32_t message;
    uint32_t param;
};

class AtBench : public rfcomm_test::Rfcomm
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // The command texts the phone received since the last call, in order.
    std::vector<std::string> phone_reads();
    // The phone sends text, cut into chunks of these sizes (the rest as one last chunk).
    void phone_says(const std::string &text, const std::vector<size_t> &chunks = {});
    // The messages posted to the module since the last call (each with the slot as parameter).
    std::vector<uint32_t> results();
    // The response timer armed at the present time runs for delay_ms: it has not ended 1 ms
    // before, and ends then.
    void expect_response_timer(uint64_t delay_ms);
    // The response timer armed at the present time has not ended 1 ms before delay_ms; the time
    // stays there.
    void expect_response_timer_past(uint64_t delay_ms);
    // No response timer runs: none ends within the longest response delay.
    void expect_no_response_timer();
    // Response timers that ended so far in the case.
    size_t time_outs() const;
    // What the engine traced of the commands it sent.
    std::vector<std::string> traces() const;

    // What reached the client modules since the last call, once their tasks handled it.
    std::vector<Post> posts();

    // The client module the link's text and commands are for, and another one.
    uint8_t module_ = 0;
    uint8_t other_ = 0;
    BTR_CONN_IDX slot_ = BTR_CONN_IDX_INVALID;
    uint8_t dlci_ = 0;
};

} // namespace at_test
