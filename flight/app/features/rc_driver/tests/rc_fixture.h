/* A driver context on a behaviour mailbox that is never run: what the mapper, the actions and
 * the frame handling post is read back from it. */
#pragma once

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "behaviour.h"
#include "board_tree.h"
#include "iddy/iddy.h"
#include "identity_testing.h"
#include "kutils/sys_prop.h"
#include "project.h"
#include "qlog/qlog.h"
#include "rc_driver_context.h"
#include "rc_driver_inputs.h"
#include "recording_mapper_items.h"

namespace testing_rc
{

struct Posted {
    int sender, id;
    std::vector<uint8_t> data;
    int32_t i32() const
    {
        int32_t v = 0;
        if (!data.empty())
            memcpy(&v, data.data(), data.size() < 4 ? data.size() : 4);
        return v;
    }
    float f32(size_t at = 0) const
    {
        float v = 0;
        memcpy(&v, data.data() + at, sizeof v);
        return v;
    }
};

// Whether a held record's text contains part.
inline bool logged_containing(const std::string &part)
{
    qlog_record r;
    for (size_t i = 0; qlog_record_get(i, &r) == 0; i++)
        if (std::string(r.text).find(part) != std::string::npos)
            return true;
    return false;
}

class RcFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        qlog_record_clear();
        RC_Driver_Inputs = {}; // the remote of an earlier case is gone
        record_items();
        int error = 0;
        behaviour_ = BEHAVIOUR_New(&project, &error);
        ASSERT_NE(behaviour_, nullptr);
        rc_.behaviour = behaviour_;
        rc_.wake_pipe[0] = rc_.wake_pipe[1] = -1;
        ASSERT_EQ(sup_mutex_init(&rc_.lock, 0), 0);
    }
    void TearDown() override
    {
        posted();
        BEHAVIOUR_Delete(&behaviour_);
        sup_mutex_destroy(&rc_.lock);
    }
    // The hardware of this case's board.
    void hardware(const char *board, const char *nexatype = "")
    {
        ASSERT_EQ(sys_prop_set("ro.hardware", board), 0);
        ASSERT_EQ(sys_prop_set("ro.nexatype", nexatype), 0);
        iddy_testing::forget_identity(); // an earlier case's board decided it
        ASSERT_EQ(idy_init(), 0);
    }
    void mapping_file(const char *module, const std::string &text)
    {
        tree_.mkdir("/var/lib/config");
        tree_.write(std::string("/var/lib/config/") + module + ".cfg", text);
    }
    std::vector<Posted> posted()
    {
        std::vector<Posted> out;
        BEHAVIOUR_message_t m;
        while (sup_mbox2_tryget(behaviour_->mailbox, &m) == 0) {
            const uint8_t *d = m.data != nullptr ? static_cast<uint8_t *>(m.data) : m.inline_data;
            out.push_back({m.sender, m.id, std::vector<uint8_t>(d, d + m.size)});
            free(m.data);
        }
        return out;
    }
    // The ids posted, in order.
    std::vector<int> ids()
    {
        std::vector<int> out;
        for (const Posted &p : posted())
            out.push_back(p.id);
        return out;
    }

    testing_board::BoardTree tree_;
    BEHAVIOUR_context_t *behaviour_ = nullptr;
    RC_DriverContext rc_{};
};

} // namespace testing_rc
