// An acquisition control over a HAL without drivers: the test writes each sample into the real
// share ring and runs one cycle of thread "nimbral" on it; notifications land in a behaviour
// mailbox that nobody empties.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acqcon_context.h"
#include "behaviour.h"
#include "blackbox.h"
#include "board_tree.h"
#include "fake_engine.h"
#include "hal_context.h"
#include "hal_cycle.h"
#include "identity_testing.h"
#include "pcmd_timestamp.h"
#include "platform_threads.h"
#include "project.h"
#include "settings.h"

class Acqcon : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        testing_drivers::clear_log();
        tree = std::make_unique<testing_board::BoardTree>();
        iddy_testing::forget_identity(); // a case's board is a new one
        tree->write("/dev/cpuctl/others/tasks", "");
        fake_engine::reset();
        PCMD_Timestamp().store(0);
        int error = 0;
        behaviour = BEHAVIOUR_New(&project, &error);
        ASSERT_NE(behaviour, nullptr);
        settings.platform = &platform;
        c.hal = &hal;
        c.behaviour = behaviour;
        c.settings = &settings;
        c.options = &options;
        c.bbox_nth = 1;
        c.compute = ACQCON_Compute;
        c.motor_sums = ACQCON_Platform_Motor_Sums;
        sup_mutex_init(&c.send_lock, 0);
        sup_mutex_init(&c.motors.lock, 0);
        c.mailbox = &mailbox;
        ASSERT_EQ(sup_mbox2_create(&mailbox, sizeof(ACQCON_message_t), ACQCON_MAILBOX_CAPACITY), 0);
        ASSERT_EQ(timeFIFO_Init(&c.navigation_history, sizeof(ACQCON_navigation_t), 256), 0);
        HAL_struct_init(&hal, 200);
        ASSERT_EQ(HAL_init(&hal, 5, HAL_DRDY_GPIO_IRQ), 0);
    }
    void TearDown() override
    {
        ACQCON_message_t m;
        while (sup_mbox2_tryget(&mailbox, &m) == 0)
            free(m.data);
        sup_mbox2_destroy(&mailbox);
        timeFIFO_Destroy(&c.navigation_history);
        if (c.blackbox != nullptr)
            BLACKBOX_Delete(&c.blackbox);
        HAL_share_stop(&hal.share);
        HAL_free(&hal);
        BEHAVIOUR_Delete(&behaviour);
    }

    // Publishes a sample taken at time (us).
    void publish(int64_t time)
    {
        int i = HAL_share_acq_get_buffer2write(&hal.share);
        ASSERT_GE(i, 0);
        hal.HAL_acquisition_tab[i].timestamp = time;
        ASSERT_EQ(HAL_share_write_release(&hal.share, i), 0);
    }
    // One turn: a sample at time, then one cycle of thread "nimbral" on what the ring gives.
    void cycle(int64_t time)
    {
        publish(time);
        int i = HAL_share_wait(&hal.share, c.last_sequence, 0);
        ASSERT_GE(i, 0);
        ACQCON_Nimbral_Cycle(&c, i);
    }
    // Notifications posted to the behaviour: id and payload bytes.
    std::vector<std::pair<int, std::vector<uint8_t>>> notifications()
    {
        std::vector<std::pair<int, std::vector<uint8_t>>> out;
        BEHAVIOUR_message_t m;
        while (sup_mbox2_tryget(behaviour->mailbox, &m) == 0) {
            const uint8_t *data =
                m.data != nullptr ? static_cast<uint8_t *>(m.data) : m.inline_data;
            out.push_back({m.id, std::vector<uint8_t>(data, data + m.size)});
            if (m.data != nullptr)
                free(m.data);
        }
        return out;
    }
    static int count_logged(const std::string &tag, const std::string &part)
    {
        int n = 0;
        for (const auto &t : testing_drivers::logged(tag))
            n += t.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

    std::unique_ptr<testing_board::BoardTree> tree;
    BEHAVIOUR_context_t *behaviour = nullptr;
    SETTINGS_platform_t platform{};
    SETTINGS_context_t settings{};
    commandLine_data_t options{};
    HAL_context_t hal;
    sup_mbox2 mailbox;
    ACQCON_context_t c{};
};
