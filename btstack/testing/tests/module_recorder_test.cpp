/*
 * Checks the recorder that stands in for a module of the stack during a scope. A recorder replaces
 * the module's handler in AZURNModules, run_alone lets it receive posts without the rest of the
 * stack, and its end restores the handler and the id. The tests post with sup_post_message and
 * compare the messages kept, for one module, for two in order of arrival, and with the message
 * pool full.
 */
#include "module_recorder.h"

#include "azurn_init.h"
#include "blm_gatt_service.h"
#include "blt_pum.h"
#include "recorded_calls.h"
#include "stack_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

using azurn_testing::ModuleMessages;
using azurn_testing::ModuleRecorder;

// Finds the row by the address of the id variable, not by its value, so the lookup works whatever
// number the id holds. The module must be in the table, as the result is dereferenced unchecked.
const SUP_MODULE_DESC &row_of(const uint32_t &module)
{
    return *std::find_if(std::begin(AZURNModules), std::end(AZURNModules),
                         [&](const SUP_MODULE_DESC &m) { return m.id == &module; });
}

class ModuleRecorders : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        azurn_testing::start_stack_platform();
        azurn_testing::clear_layer_calls();
    }
};

TEST_F(ModuleRecorders, AModuleRunAloneReceivesThePostsInOrderUntilTheScopeEnds)
{
    const uint32_t before = BPUM;
    {
        ModuleRecorder bpum(BPUM, ModuleRecorder::Then::Keep, "BPUM 0x%x");
        EXPECT_TRUE(row_of(BPUM).handler != BLT_PUM_Main) << "a start hands it over too";
        bpum.run_alone();
        for (uint32_t i = 1; i <= 3; ++i)
            ASSERT_EQ(sup_post_message(BPUM, 0x03000010 + i, i), 0);
        EXPECT_EQ(bpum.messages(),
                  (ModuleMessages{{0x03000011, 1}, {0x03000012, 2}, {0x03000013, 3}}));
        EXPECT_EQ(azurn_testing::module_recorder(BPUM), &bpum);
        // The format takes the message id without leading zeros, and the parameter is not part of
        // the line.
        EXPECT_EQ(azurn_testing::layer_calls(),
                  (std::vector<std::string>{"BPUM 0x3000011", "BPUM 0x3000012", "BPUM 0x3000013"}));
        bpum.clear();
        EXPECT_TRUE(bpum.messages().empty());
    }
    EXPECT_EQ(BPUM, before);
    EXPECT_TRUE(row_of(BPUM).handler == BLT_PUM_Main) << "the real handler is in force again";
    EXPECT_EQ(azurn_testing::module_recorder(BPUM), nullptr);
}

TEST_F(ModuleRecorders, TwoModulesReadInTheOrderTheirMessagesArrived)
{
    ModuleRecorder bpum(BPUM, ModuleRecorder::Then::Keep);
    ModuleRecorder gatt(GATT, ModuleRecorder::Then::Keep);
    bpum.run_alone();
    gatt.run_alone();
    // With equal ids a post for one module could reach the other's recorder.
    ASSERT_NE(BPUM, GATT);
    // Each runs alone on its own dispatcher: each post is let arrive before the next.
    ASSERT_EQ(sup_post_message(GATT, 1, 10), 0);
    gatt.messages();
    ASSERT_EQ(sup_post_message(BPUM, 2, 20), 0);
    bpum.messages();
    ASSERT_EQ(sup_post_message(GATT, 3, 30), 0);
    // The recorders are passed with gatt first, yet the message to BPUM comes out between the two
    // of GATT: arrival decides, not the order of the list.
    EXPECT_EQ(azurn_testing::messages_in_arrival_order({&gatt, &bpum}),
              (ModuleMessages{{1, 10}, {2, 20}, {3, 30}}));
    EXPECT_EQ(gatt.messages(), (ModuleMessages{{1, 10}, {3, 30}}));
    EXPECT_TRUE(row_of(GATT).handler != BLM_GATT_Main);
}

TEST_F(ModuleRecorders, AFullMessagePoolRefusesEveryPostUntilItsScopeEnds)
{
    ModuleRecorder bpum(BPUM, ModuleRecorder::Then::Keep);
    bpum.run_alone();
    {
        const azurn_testing::ScopedFullMessagePool full;
        EXPECT_EQ(sup_post_message(BPUM, 1, 0), 11);
        EXPECT_TRUE(bpum.messages().empty());
    }
    // Posts succeed again, and the message refused above is not delivered late: just the second
    // one arrives.
    EXPECT_EQ(sup_post_message(BPUM, 2, 0), 0);
    EXPECT_EQ(bpum.messages(), (ModuleMessages{{2, 0}}));
}

} // namespace
