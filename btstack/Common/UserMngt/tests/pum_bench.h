// The whole stack started on the fake controller with a test application that records what it
// hears; the user manager's processors are reached through the real HCI layer.
#pragma once

#include "azurn_msgs.h"
#include "blt_pum.h"
#include "boot_bench.h"
#include "eventually.h"
#include "fake_controller.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace pum_bench
{

using Note = std::pair<uint32_t, uintptr_t>;

class StartedStack : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        heard().clear();
        azurn_testing::start_stack(fake_, application);
        ASSERT_TRUE(testing_board::eventually([] { return count(MBPUM_EVT_AZURN_START_COMPLETE) == 1; },
                                              20000));
    }
    static std::vector<Note> &heard()
    {
        static std::vector<Note> notes;
        return notes;
    }
    static std::mutex &lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<Note> notes()
    {
        std::lock_guard<std::mutex> guard(lock());
        return heard();
    }
    static size_t count(uint32_t msgId)
    {
        size_t n = 0;
        for (const Note &note : notes())
            n += note.first == msgId ? 1 : 0;
        return n;
    }
    // Waits until the application heard msgId more than n times.
    static bool heard_more(uint32_t msgId, size_t n)
    {
        return testing_board::eventually([msgId, n] { return count(msgId) > n; }, 10000);
    }
    azurn_testing::FakeController fake_;

  private:
    static void application(uint32_t, uint32_t, uint32_t msgId, BLT_PUM_PARAM param, void *, uint32_t)
    {
        std::lock_guard<std::mutex> guard(lock());
        heard().emplace_back(msgId, param);
    }
};

} // namespace pum_bench
