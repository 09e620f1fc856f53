/*
 * Checks the file layer: slots given out by open and freed by close, the check value computed over
 * written bytes, and the registration of other sources by type. Source 0 writes real files into a
 * temporary board tree, while a memory source gathers the writes and hands the whole buffer to a
 * callback on close.
 */
#include "blm_file.h"
#include "board_tree.h"
#include "stack_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace
{

std::vector<uint8_t> handed;

// The callback owns the buffer it gets, so it copies the bytes first and then frees them.
uint32_t keep_buffer(const char *, const char *, uint8_t *buffer, uint32_t length)
{
    handed.assign(buffer, buffer + length);
    free(buffer);
    return 0;
}

// This and read_cb only supply non-null pointers for a set that is refused.
int32_t open_cb(const char *, const char *, const char *)
{
    return 1;
}

uint32_t read_cb(int32_t, void *, uint32_t, uint32_t *)
{
    return 0;
}

class FileSlots : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        tree_.mkdir("/data/azurnroot");
        BLM_FILE_Init();
    }
    // Members are built in the order they are declared, so the log is cleared before tree_ exists.
    // Keep this line above tree_.
    bool started_ = (azurn_testing::log_clear(), true);
    testing_board::BoardTree tree_;
};

TEST_F(FileSlots, TheEleventhOpenFails)
{
    for (int32_t i = 0; i < BLM_FILE_SLOTS; ++i)
        EXPECT_EQ(
            BLM_FILE_FileOpen(0, ("f" + std::to_string(i)).c_str(), "/data/azurnroot", "wb", 0), i);
    // Slots are numbered from 0, and the first free one is used: after slot 4 is closed, the next
    // open gets 4.
    EXPECT_EQ(BLM_FILE_FileOpen(0, "more", "/data/azurnroot", "wb", 0), -1);
    EXPECT_TRUE(azurn_testing::logged(
        "BT_FILE", "BlmFileGetFreeSlot unable to get a new slot, all are already used"));
    EXPECT_EQ(BLM_FILE_FileClose(4, nullptr), 0u);
    EXPECT_EQ(BLM_FILE_FileOpen(0, "more", "/data/azurnroot", "wb", 0), 4);
    EXPECT_EQ(BLM_FILE_FileClose(10, nullptr), 1u);
}

TEST_F(FileSlots, WriteChecksAreHandedOutOnClose)
{
    struct Case {
        uint32_t mode;
        uint32_t expected;
    } cases[] = {
        {BLM_FILE_CHECK_HASH, 0x84F09160u}, {BLM_FILE_CHECK_COUNT, 3u}, {BLM_FILE_CHECK_NONE, 77u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const int32_t slot = BLM_FILE_FileOpen(0, "abc", "/data/azurnroot", "wb", c.mode);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(BLM_FILE_FileWrite(slot, "abc", 3), 0u);
        // A marker value: without a check mode, close must leave the caller's variable at 77.
        uint32_t check = 77;
        EXPECT_EQ(BLM_FILE_FileClose(slot, &check), 0u);
        EXPECT_EQ(check, c.expected);
    }
    // Three rounds wrote the same file, and "wb" starts it afresh each time, so it holds "abc"
    // once.
    EXPECT_EQ(tree_.read("/data/azurnroot/abc"), "abc");
}

TEST_F(FileSlots, AMemorySourceCollectsTheObjectAndHandsItOver)
{
    ASSERT_EQ(BLM_FILE_RegisterMemCallback(3, keep_buffer), 0u);
    const int32_t slot = BLM_FILE_FileOpen(3, "obj", "any", "wb", 0);
    ASSERT_GE(slot, 0);
    std::vector<uint8_t> object(60000);
    // The pattern repeats every 256 bytes and 6000 is no multiple of that, so a lost or swapped
    // block would show.
    for (size_t i = 0; i < object.size(); ++i)
        object[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < object.size(); i += 6000)
        ASSERT_EQ(BLM_FILE_FileWrite(slot, object.data() + i, 6000), 0u);
    EXPECT_EQ(BLM_FILE_FileClose(slot, nullptr), 0u);
    EXPECT_EQ(handed, object);
}

TEST_F(FileSlots, RegistrationIsRefusedForIncompleteOrClashingSets)
{
    EXPECT_EQ(BLM_FILE_RegisterCallbacks(1, open_cb, read_cb, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr),
              1u);
    EXPECT_TRUE(azurn_testing::logged(
        "BT_FILE",
        "BLM_FILE_RegisterCallbacks : we need at least open, read, write, abort and close!"));
    for (uint32_t type : {0u, 6u})
        EXPECT_EQ(BLM_FILE_RegisterMemCallback(type, keep_buffer), 1u);
    ASSERT_EQ(BLM_FILE_RegisterMemCallback(2, keep_buffer), 0u);
    // The clash is reported although the functions are null too.
    EXPECT_EQ(BLM_FILE_RegisterCallbacks(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr),
              1u);
    EXPECT_TRUE(azurn_testing::logged(
        "BT_FILE",
        "BLM_FILE_RegisterCallbacks : Buffer Callback already registered for this source type!"));
}

} // namespace
