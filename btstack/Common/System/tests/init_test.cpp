#include "azurn_init.h"
#include "azurn_msgs.h"
#include "azurn_uart_ids.h"
#include "BLE_GAP.h"
#include "blm_gatt_service.h"
#include "blm_gatt_tools.h"
#include "blm_job.h"
#include "blm_k7ab.h"
#include "blm_user_flash.h"
#include "board_tree.h"
#include "btk_buf.h"
#include "bto_job.h"
#include "eventually.h"
#include "k7_locked.h"
#include "mclass.h"
#include "ozl/ozl_log_dyn.h"
#include "ozl/sup_thread.h"
#include "platform_threads.h"
#include "recorded_calls.h"
#include "stack_link.h"
#include "stack_log.h"
#include "uart_bt.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

std::vector<std::pair<std::string, int32_t>> threads;
void list_thread(sup_thread *t)
{
    threads.emplace_back(t->name != nullptr ? t->name : "", t->priority);
}

// Threads whose name starts with prefix.
int threads_named(const std::string &prefix)
{
    threads.clear();
    sup_thread_foreach(list_thread);
    int count = 0;
    for (const auto &t : threads)
        count += t.first.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

// The priority a module was started with (the platform's map then decides its thread's).
int32_t module_priority(const char *name)
{
    for (const SUP_TASKINFO &t : sup_tasks)
        if (t.name != nullptr && strcmp(t.name, name) == 0)
            return t.priority;
    return -1;
}

class StartUp : public ::testing::Test
{
  protected:
    // What reaches the user manager and the module GATT is recorded before they handle it;
    // the LE host's user module is kept out.
    azurn_testing::UserManagerRecorded bpumRecorder_;
    azurn_testing::LeUserModuleKeptOut bleRecorder_;
    azurn_testing::GattModuleRecorded gattRecorder_;
};

TEST_F(StartUp, DefaultPriorities)
{
    azurn_testing::FakeController fake;
    const int uart = azurn_testing::start_stack_link(fake, UART_BT_RX_RUNNING);
    EXPECT_EQ(BTPriorities[0], 26);
    EXPECT_EQ(BTPriorities[1], 22);
    EXPECT_EQ(BTPriorities[2], 26);
    EXPECT_EQ(BTPriorities[10], 0);
    EXPECT_EQ(BTPriorities[23], 30);
    // A thread lists itself once it runs.
    EXPECT_TRUE(testing_board::eventually(
        [&] { return threads_named("VantorAL_UART-" + std::to_string(uart)) == 1; }));
    EXPECT_EQ(module_priority("Azurn_Task"), 20);
    // No trace link with its id left invalid: the Bluetooth UART's is the only receive task.
    EXPECT_EQ(UART_Tqmx_Get_Id(), UART_INVALID_ID);
    EXPECT_EQ(threads_named("VantorAL_UART-"), 1);
    const auto calls = azurn_testing::layer_calls();
    EXPECT_TRUE(testing_board::eventually([] { return threads_named("Azurn_LifeCycle") == 1; }));
    uint32_t count = 0;
    EXPECT_EQ(AZURN_GetModulesList(&count), AZURNModules);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(AZURN_GetModulesList(nullptr), AZURNModules);
}

TEST_F(StartUp, ARecordSetsThePriorities)
{
    AZURN_PRIORITIES_CONFIG config = {};
    for (uint32_t i = 0; i < AZURN_PRIORITY_WORDS; ++i)
        config.words[i] = static_cast<int32_t>(40 + i);
    config.words[0] = 5;
    azurn_testing::FakeController fake;
    azurn_testing::start_stack_link(fake, UART_BT_RX_RUNNING, &config);
    EXPECT_EQ(AZURNModules[0].priority_or_host, 5);
    for (uint32_t i = 1; i < AZURN_MODULE_COUNT; ++i)
        EXPECT_EQ(AZURNModules[i].priority_or_host, reinterpret_cast<intptr_t>(&AZURN));
    EXPECT_EQ(module_priority("Azurn_Task"), 5);
    EXPECT_EQ(BTPriorities[0], 46);
    EXPECT_EQ(BTPriorities[1], 42);
    EXPECT_EQ(BTPriorities[2], 47);
    EXPECT_EQ(BTPriorities[10], 49);
    EXPECT_EQ(BTPriorities[3], 41);
    EXPECT_EQ(BTPriorities[23], 70);
}

TEST_F(StartUp, ModulesAreHostedOnTheStackTask)
{
    azurn_testing::FakeController fake;
    azurn_testing::start_stack_link(fake, UART_BT_RX_RUNNING);
    // The user manager hands an ACL event to its processor, which knows no user 2.
    ASSERT_EQ(sup_post_message(BPUM, MBT_ACL_DISCONN_OK, 2), 0);
    ASSERT_EQ(sup_post_message(GATT, 0x3000003, 0), 0);
    ASSERT_TRUE(testing_board::eventually([] {
        const auto calls = azurn_testing::layer_calls();
        return std::find(calls.begin(), calls.end(), "BLM_GATT_Main 0x3000003") != calls.end();
    }));
    EXPECT_TRUE(testing_board::eventually([] {
        return testing_drivers::logged_containing("BT_USERMNGT", "Unable to find user object");
    }));
}

TEST_F(StartUp, ExitEndsTheThreadsInOrderAfterTheReceiveState)
{
    azurn_testing::FakeController fake;
    azurn_testing::start_stack_link(fake, UART_BT_RX_RUNNING);
    // What the user manager's start sets up of the workers, the K7 bridge, the GATT service
    // module and tools and LE GAP; the GATT client, the GATT server and ATT stay unstarted.
    azurn_testing::k7_locked([] {
        BtO_JOB_Init();
        BLM_Job_Init();
        BLM_K7AB_Init();
        BLE_GAP_Init();
        BLM_GATT_Service_Init();
        BLM_GATT_Tools_Init();
    });
    EXPECT_TRUE(testing_board::eventually([] { return threads_named("Azurn_Job_Worker") == 1; }));
    EXPECT_TRUE(testing_board::eventually([] { return threads_named("Azurn_Obex_Worker-") > 0; }));
    EXPECT_EQ(sup_flag_getvalue(&BLMK7ABEvent), 0u);
    azurn_testing::log_clear();
    AZURN_Exit();
    EXPECT_EQ(uart_bt_get_state(), UART_BT_RX_OFF);
    EXPECT_EQ(threads_named("Azurn_Obex_Worker-"), 0);
    EXPECT_NE(sup_flag_getvalue(&BLMK7ABEvent), 0u) << "the K7 bridge's end asked";
    // The GATT tools and service module end before the GATT client and server, LE GAP after.
    EXPECT_EQ(azurn_testing::log_lines("BT_GATT"),
              (std::vector<std::string>{"BLM_GATT_Tools_Destroy", "BLM_GATT_Service_Destroy",
                                        "[XX] : Try to destroy again GATT client!",
                                        "Try to destroy again GATT server!",
                                        "Destroying BLE GAP module"}));
    EXPECT_TRUE(testing_drivers::logged_containing("BT_ATT", "Try to destroy again ATT!"));
    EXPECT_TRUE(azurn_testing::log_lines("BT_AZURN").empty()) << "no step failed";
    EXPECT_EQ(threads_named("Azurn_LifeCycle"), 0);
    EXPECT_EQ(threads_named("Azurn_Task"), 0);
    EXPECT_EQ(threads_named("Azurn_Job_Worker"), 0);
}

TEST_F(StartUp, RegistersTheStoredObjectConverters)
{
    testing_board::BoardTree tree;
    tree.write("/dev/cpuctl/others/tasks", ""); // where the stack's threads go
    ASSERT_EQ(quendo_init(nullptr), 1);         // the host opens the store first
    azurn_testing::FakeController fake;
    azurn_testing::start_stack_link(fake, UART_BT_RX_RUNNING);
    uint8_t v14[300] = {};
    const BLM_OBJ_HEADER header{BLM_OBJ_TYPE_USER, 0, 0, 0, sizeof v14};
    memcpy(v14, &header, sizeof header);
    ASSERT_EQ(vantordb_plant(v14, sizeof v14, 14), 1);
    OBJ_HANDLE h = user_find(0, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(blm_obj_header(h)->size, USER_FLASH_RECORD_SIZE);
    EXPECT_EQ(obj_version(h), USER_FLASH_RECORD_VERSION);
    obj_close(h);
}

TEST(UartIds, InitialValuesAndValidity)
{
    EXPECT_EQ(UART_Tqmx_Get_Id(), 0xFFFFFFFFu);
    EXPECT_EQ(UART_Amp_Get_Id(), 0xFFFFFFFFu);
    EXPECT_EQ(UART_Bluetooth_Get_Id(), 0u);
    EXPECT_EQ(UART_Gsm_Get_Id(), 0u);
    UART_Gps_Set_Id(2);
    EXPECT_EQ(UART_Gps_Get_Id(), 2u);
    for (uint32_t id : {0u, 1u, 2u, 3u})
        EXPECT_EQ(UART_Is_Valid_Id(id), 1);
    for (uint32_t id : {4u, 0xFFFFFFFFu})
        EXPECT_EQ(UART_Is_Valid_Id(id), 0);
}

TEST(MessageClasses, LookUp)
{
    EXPECT_EQ(cMCLASSIDLIST_Num, 44u);
    EXPECT_EQ(MCLASS_getClassID(0x3000001), 0);
    EXPECT_EQ(MCLASS_getClassID(0x3000002), 0);
    EXPECT_EQ(MCLASS_getClassID(0x3000009), 1);
    EXPECT_EQ(MCLASS_getClassID(0x3000401), 42);
    EXPECT_EQ(MCLASS_getClassID(0x3000405), 43); // the last marker of the table
    EXPECT_EQ(MCLASS_getClassID(0x3000406), MCLASS_NONE);
    EXPECT_EQ(MCLASS_getClassID(0x1000001), MCLASS_NONE);
    EXPECT_EQ(MCLASS_getGenericClassID(cMCLASSIDLIST, 0, 0x3000002), MCLASS_NONE);
}

TEST(LogTags, ThirtyFourTagsAtLevelThree)
{
    for (const char *tag : {"BT", "BT_A2MP", "BT_HCI", "BT_HCIDUMP", "BT_HCI_4_0", "BT_SMS",
                            "BT_USERMNGT", "rt_post"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(ozl_log_dyn_get_level(tag), 3);
    }
}

} // namespace
