#include "azurn_lifecycle.h"
#include "azurn_msgs.h"
#include "azurn_stop.h"
#include "blt_api.h"
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_host.h"
#include "bt_hci_scan.h"
#include "btk_buf.h"
#include "btk_layer.h"
#include "eventually.h"
#include "ram_users.h"
#include "recorded_calls.h"
#include "stack_log.h"
#include "stack_platform.h"
#include "user_manager_records.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace
{

using Note = std::pair<uint32_t, uint32_t>;

bool notified(uint32_t message)
{
    const auto notes = azurn_testing::hci_notifications();
    return std::find(notes.begin(), notes.end(), Note{message, 0xFFFF}) != notes.end();
}

class Kernel : public ::testing::Test
{
  protected:
    // What reaches the user manager and the module GATT is recorded before they handle it;
    // the LE host's user module is kept out.
    azurn_testing::UserManagerRecorded bpumRecorder_;
    azurn_testing::LeUserModuleKeptOut bleRecorder_;
    azurn_testing::GattModuleRecorded gattRecorder_;

  protected:
    void SetUp() override
    {
        azurn_testing::start_stack_platform();
        azurn_testing::run_bpum_alone();
        azurn_testing::log_clear();
        // The stop's commands take the stack's buffers, which an earlier case's stack may have
        // freed at its exit, and stay in the command queue: the controller gives no credit.
        BtK_Buf_Init(nullptr);
        BtH_InitCommandFlow(&BtHHost, 0);
        BtHHost.BtHHC.NumCmdPkts = 0;
        Azurn_LifeCycle_Init();
        azurn_testing::clear_hci_notifications();
        azurn_testing::pum_clear();
    }
    void TearDown() override { BtH_ClearCommandQueue(); }

  private:
    // The user manager answers the layers below it as after the stack's start.
    azurn_testing::ScopedUserManager userManager_{azurn_testing::own_user_manager()};
};

TEST_F(Kernel, BootResultsByLayerState)
{
    struct Case {
        uint32_t state;
        uint32_t result;
        uint32_t message;
        uint32_t after;
    };
    const Case cases[] = {
        {BTK_LAYER_BOOTING, BTK_BOOT_OK, MKNLEVT_INIT_OK, BTK_LAYER_UP},
        {BTK_LAYER_BOOTING, BTK_BOOT_WOKEN, MKNLEVT_WAKEUP_OK, BTK_LAYER_UP},
        {BTK_LAYER_BOOTING, BTK_BOOT_FAILED, MKNLEVT_INIT_ERROR, BTK_LAYER_BOOTING},
        {BTK_LAYER_UP, BTK_BOOT_OK, MKNLEVT_ERROR, BTK_LAYER_UP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        azurn_testing::clear_hci_notifications();
        Btk_SetBtkLayerState(c.state);
        BtK_ModuleBootResult(c.result);
        EXPECT_EQ(azurn_testing::hci_notifications(), (std::vector<Note>{{c.message, 0xFFFF}}));
        EXPECT_EQ(Btk_GetBtkLayerState(), c.after);
    }
}

TEST_F(Kernel, AnApplicationRestartReportsTheControllerUpWithoutACommand)
{
    BtHHost.mainState = BTH_MAINST_READY;
    BtK_ModuleBoot(BTK_BOOT_APP_RESTART);
    EXPECT_TRUE(notified(MKNLEVT_INIT_OK));
    EXPECT_EQ(Btk_GetBtkLayerState(), BTK_LAYER_UP);
    EXPECT_EQ(BtHHost.mainState.load(), BTH_MAINST_READY);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "BT_APP_RESTART"));
}

TEST_F(Kernel, AGracefulStopWithoutUsersRunsToTheEnd)
{
    Btk_SetBtkLayerState(BTK_LAYER_UP);
    Azurn_Stop(0);
    ASSERT_TRUE(testing_board::eventually([] { return notified(MKNLEVT_SHUTDOWN_OK); }));
    EXPECT_EQ(Btk_GetBtkLayerState(), BTK_LAYER_SHUTTING_DOWN);
    EXPECT_TRUE(Azurn_Stop_IsStopping());
    EXPECT_TRUE(azurn_testing::logged("BT_AZURN", "Azurn_Stop services"));
    uint16_t mode = 0xFFFF;
    BtH_GetDiscMode(&mode);
    EXPECT_EQ(mode, 0u); // neither discoverable nor connectable
    EXPECT_FALSE(testing_drivers::logged_containing("BT_TIMER", "setTimer failed"));
    Azurn_Stop_Done();
    EXPECT_EQ(Btk_GetBtkLayerState(), BTK_LAYER_STOPPED);
    EXPECT_EQ(azurn_testing::pum_notifications(),
              (std::vector<Note>{{MBPUM_EVT_AZURN_STOP_COMPLETE, 0},
                                 {MBPUM_EVT_STOP_ALL_USERS_COMPLETED, 0}}));
}

TEST_F(Kernel, AForcedStopEndsWhenItsTimerFires)
{
    // The user's device has an ACL link.
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    azurn_testing::load_ram_user(3);
    azurn_testing::set_user_address(3, address);
    BtH_Init_ConnTable();
    BtHConnRec &link = BtHConn[BtH_Alloc_Conn(address, BTH_LINK_ACL)];
    link.linkType = BTH_LINK_ACL;
    link.ConnHnd = 0x0021;
    Btk_SetBtkLayerState(BTK_LAYER_UP);
    Azurn_Stop(1);
    ASSERT_TRUE(testing_board::eventually(
        [] { return azurn_testing::logged("BT_AZURN", "Azurn_Stop 1 users"); }));
    EXPECT_FALSE(notified(MKNLEVT_SHUTDOWN_OK));
    // The user never finishes: the 10 s timer gives up on it.
    Azurn_Stop_TimerCb(0x01000009, 0);
    EXPECT_TRUE(testing_board::eventually([] { return notified(MKNLEVT_SHUTDOWN_OK); }));
}

TEST_F(Kernel, LifeCycleTasksAreRefusedWhileTheStopWaitsForThem)
{
    EXPECT_EQ(Azurn_LifeCycle_AddTask(8, 0), 4u);
    EXPECT_EQ(Azurn_LifeCycle_RemoveTask(8, 0), 4u);
    ASSERT_EQ(Azurn_LifeCycle_AddTask(1, 2), 0u);
    std::thread waiter(Azurn_LifeCycle_WaitForAllTasksToBeCleared);
    // Until the wait has begun an added task is taken, and taken back.
    EXPECT_TRUE(testing_board::eventually([] {
        const uint32_t r = Azurn_LifeCycle_AddTask(2, 5);
        if (r == 0)
            Azurn_LifeCycle_RemoveTask(2, 5);
        return r == 12;
    }));
    EXPECT_EQ(Azurn_LifeCycle_RemoveTask(1, 2), 0u);
    waiter.join();
    EXPECT_EQ(Azurn_LifeCycle_AddTask(0, 30), 0u);
}

} // namespace
