/*
 * Checks how board properties become an identity, from one table of known boards and two cases of
 * failure and retry. The fixture forgets the previous identity and clears the log before each
 * case, since both outlive a case within the process. A case then sets the properties, calls
 * idy_init and compares the queries and the logged lines.
 */
#include "iddy/iddy.h"

#include <gtest/gtest.h>

#include <string>

#include "board_tree.h"
#include "identity_testing.h"
#include "kutils/sys_prop.h"
#include "qlog/qlog.h"

namespace
{

// Every case starts undecided, with nothing logged, as a fresh process would.
class Identity : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        iddy_testing::forget_identity();
        qlog_record_clear();
    }
};

// One board: the name of the case, the ro.hardware value, whether the factory file exists, then
// the expected answers.
struct Board {
    const char *name;
    const char *hardware;
    bool soarel_file;
    int flitter3;
    int hardware_id;
    int nexa;
    int hopst;
};

class IdentityTest : public Identity, public ::testing::WithParamInterface<Board>
{
};

// ro.nexatype is "brick" for all boards, but only nexa boards read it: they report variant 1, the
// others 0.
TEST_P(IdentityTest, BoardDecidesTheThirdGeneration)
{
    testing_board::BoardTree tree;
    sys_prop_set("ro.hardware", GetParam().hardware);
    sys_prop_set("ro.nexatype", "brick");
    if (GetParam().soarel_file)
        tree.write("/factory/soarel.txt", "");
    // Before idy_init the stored id is 0, which matches no generation.
    EXPECT_EQ(idy_is_flitter3(), 0);
    EXPECT_EQ(idy_init(), 0);
    EXPECT_EQ(idy_is_flitter3(), GetParam().flitter3);
    EXPECT_EQ(idy_get_hardware(), GetParam().hardware_id);
    EXPECT_EQ(idy_is_nexa(), GetParam().nexa);
    EXPECT_EQ(idy_is_hopst(), GetParam().hopst);
    EXPECT_EQ(idy_is_primo(), 0); // no board of the table is first-generation
    EXPECT_EQ(idy_get_nexatype(), GetParam().nexa ? 1 : 0);
    EXPECT_EQ(idy_init(), 0);
}

// mirel3board is listed twice because the factory file alone moves it from hardware 6 to 7.
INSTANTIATE_TEST_SUITE_P(
    Boards, IdentityTest,
    ::testing::Values(Board{"mirel3", "mirel3board", false, 1, 6, 0, 0},
                      Board{"mirel3_soarel", "mirel3board", true, 1, 7, 0, 0},
                      Board{"soarel", "soarelboard", false, 1, 7, 0, 0},
                      Board{"skerry", "skerryboard", false, 0, 9, 0, 0},
                      Board{"karvo3", "karvo3board", false, 0, 10, 0, 0},
                      Board{"drevo", "drevoboard", false, 0, 8, 0, 0},
                      Board{"hopster", "hopsternexavkm4board", false, 0, 2, 1, 1},
                      Board{"mirelnexa", "mirelnexavkm4board", false, 0, 5, 1, 0},
                      Board{"zephyx", "zephyxvkm4board", false, 0, 3, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A failed idy_init leaves the identity undecided, so the corrected property is read by the next
// call without forget_identity.
TEST_F(Identity, UnknownBoardFailsAndALaterCallTriesAgain)
{
    testing_board::BoardTree tree;
    EXPECT_EQ(idy_get_hardware(), 0);
    EXPECT_TRUE(qlog_record_logged("idy_get_hardware: uninitialized"));
    sys_prop_set("ro.hardware", "toaster");
    EXPECT_EQ(idy_init(), -1);
    EXPECT_TRUE(qlog_record_logged("init_hardware: unknown hardware"));
    EXPECT_TRUE(qlog_record_logged("idy_init: uninitialized"));
    sys_prop_set("ro.hardware", "mirel3board");
    EXPECT_EQ(idy_init(), 0);
    EXPECT_EQ(idy_is_flitter3(), 1);
}

// With "boat" the id 5 is stored but initialised stays false: idy_is_nexa answers 1 while
// idy_get_nexatype refuses with 0. After "aquilo" the retry gives variant 2.
TEST_F(Identity, NexaBoardNeedsAKnownVariant)
{
    testing_board::BoardTree tree;
    sys_prop_set("ro.hardware", "mirelnexavkm4board");
    sys_prop_set("ro.nexatype", "boat");
    EXPECT_EQ(idy_init(), -1);
    EXPECT_TRUE(qlog_record_logged("init_nexatype: unknown nexatype"));
    // The hardware is stored, the identity not decided.
    EXPECT_EQ(idy_is_nexa(), 1);
    EXPECT_EQ(idy_get_nexatype(), 0);
    EXPECT_TRUE(qlog_record_logged("idy_get_nexatype: uninitialized"));
    sys_prop_set("ro.nexatype", "aquilo");
    EXPECT_EQ(idy_init(), 0);
    EXPECT_TRUE(qlog_record_logged("My nexatype is aquilo"));
    EXPECT_EQ(idy_is_flitter3(), 0);
    EXPECT_EQ(idy_get_hardware(), 5);
    EXPECT_EQ(idy_get_nexatype(), 2);
}

} // namespace
