/*
 * Checks the table that maps user handles to stored records and the list that orders users by last
 * connection. Cases write records first and then call BLM_USER_CreateTab(), which drops unusable
 * records and builds table and order from the rest. After that they query or change the order
 * through the BLM_USER functions and, where it matters, read the record again to see whether the
 * store changed with it.
 */
#include "blm_fmgt.h"
#include "blm_user.h"
#include "board_tree.h"
#include "stack_log.h"

#include "vantordb/object_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using Handles = std::vector<uint16_t>;

class UserTab : public ::testing::Test
{
  protected:
    // The table is not built here: each case does it after storing its own records, since
    // CreateTab takes in what the store holds at that moment.
    void SetUp() override
    {
        tree_.mkdir("/data/azurnroot");
        ASSERT_EQ(quendo_init(nullptr), 1);
    }
    // A record of rank at store number n with its phone object; address bytes all addressByte.
    static void store(uint32_t n, uint8_t rank, uint8_t addressByte, uint32_t counter = 0)
    {
        BLM_USER_FLASH_RECORD r{};
        memset(r.address, addressByte, sizeof r.address);
        r.userHandle = rank;
        r.userWord = counter;
        // A failed ASSERT leaves just this helper, not the case that called it.
        ASSERT_EQ(user_create(n, &r), 1);
        OBJ_HANDLE phone = obj_phone_create(n, 0, 0);
        ASSERT_NE(phone, nullptr);
        // The creation returns an open handle, so it is closed here to leave nothing open when the
        // table is built.
        obj_close(phone);
    }
    // A path that cannot be built counts as no folder.
    static bool folder(int user)
    {
        char path[256];
        return BLM_FMGT_makeAzurnPath(path, sizeof path, BLM_FMGT_TYPE_RWFS, "%d", user) !=
                   nullptr &&
               BLM_FMGT_FolderExist(path);
    }
    // The handles from the most to the least recently connected.
    static Handles order()
    {
        Handles out;
        // Handles run from 0 to 7, so a sound list ends after eight at most; the limit of 9 stops
        // the walk if the links form a loop.
        for (uint16_t h = BLM_USER_GetMostRecentlyConnected();
             h != BLM_USER_INVALID_HANDLE && out.size() < 9;
             h = BLM_USER_GetLessRecentlyConnected(h))
            out.push_back(h);
        return out;
    }
    static uint32_t stored_counter(uint32_t n)
    {
        // r is left unset, so its counter is read only after user_get succeeds; 0xDEAD marks a
        // missing record and matches no counter expected here.
        BLM_USER_FLASH_RECORD r;
        return user_get(n, &r) != 0 ? r.userWord : 0xDEAD;
    }
    bool started_ = (azurn_testing::log_clear(), true);
    testing_board::BoardTree tree_;
};

TEST_F(UserTab, RecordsOutOfRangeGoWithTheirFolders)
{
    BLM_FMGT_CreateUsersFolders(6);
    ASSERT_TRUE(folder(5));
    // Rank and store number are equal in these records. Rank alone is not what removes number 5: a
    // later case keeps rank 6 at store number 2.
    for (uint8_t n = 0; n < 6; ++n)
        store(n, n, static_cast<uint8_t>(0x10 + n));
    BLM_USER_CreateTab();
    EXPECT_EQ(BLM_USER_GetCountFlash(), 5u);
    for (uint16_t h = 0; h < 5; ++h)
        EXPECT_EQ(BLM_USER_GetFlashIndex(h), h);
    EXPECT_EQ(BLM_USER_GetFlashIndex(5), BLM_USER_NOT_STORED);
    EXPECT_EQ(user_count(), 5u);
    EXPECT_FALSE(folder(5));
    EXPECT_TRUE(folder(4));
    EXPECT_TRUE(
        azurn_testing::logged("BT_USERMNGT", "Config has changed: deleting user 5 flashIndex 5"));
    EXPECT_EQ(BLM_USER_GetFlashIndex(8), 0xFFFFu) << "out of range";
}

TEST_F(UserTab, TheLaterRecordOfOneRankGoes)
{
    store(0, 2, 0x10);
    store(1, 2, 0x20);
    BLM_USER_CreateTab();
    EXPECT_EQ(BLM_USER_GetCountFlash(), 1u);
    EXPECT_EQ(BLM_USER_GetFlashIndex(2), 0u);
    BLM_USER_FLASH_RECORD r;
    // The duplicate is gone from the store itself, not merely left out of the table.
    EXPECT_EQ(user_get(1, &r), 0);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "BLM_USER_CreateTab: duplicate object"));
}

TEST_F(UserTab, CountersOrderTheStoredUsersAndEqualOnesPutTheLaterFirst)
{
    store(0, 0, 0x10, 7);
    store(1, 1, 0x20, 9);
    store(2, 2, 0x30, 9);
    store(3, 3, 0x40, 3);
    BLM_USER_CreateTab();
    // Users 1 and 2 share counter 9 and the one stored later leads, then come 7 and 3.
    EXPECT_EQ(order(), (Handles{2, 1, 0, 3}));
    EXPECT_EQ(BLM_USER_GetLeastRecentlyConnected(), 3u);
    EXPECT_EQ(BLM_USER_GetMoreRecentlyConnected(0), 1u);
    // A connection puts the user first with the head's counter + 1; no record changes.
    BLM_USER_UpdateConnectionCounterList(3);
    EXPECT_EQ(order(), (Handles{3, 2, 1, 0}));
    // The new order lives in RAM: the record of user 3 still holds the 3 it was stored with.
    EXPECT_EQ(stored_counter(3), 3u);
    BLM_USER_UpdateConnectionCounterList(3);
    EXPECT_EQ(order(), (Handles{3, 2, 1, 0})) << "already the most recent";
    BLM_USER_UpdateConnectionCounterList(6);
    EXPECT_TRUE(azurn_testing::logged("BT_USERMNGT", "Non authentified user"));
    // Handle 6 has no record, so the list keeps its four users.
    EXPECT_EQ(order().size(), 4u);
}

TEST_F(UserTab, AHeadCounterAtItsMaximumRenumbersTheStore)
{
    // The head's counter plus 1 would wrap to 0 and make the newest user look the oldest, so the
    // others are numbered again from 1.
    store(0, 4, 0x10, 0xFFFFFFFF);
    store(1, 1, 0x20, 5);
    store(2, 6, 0x30, 2);
    BLM_USER_CreateTab();
    ASSERT_EQ(order(), (Handles{4, 1, 6}));
    BLM_USER_UpdateConnectionCounterList(6);
    EXPECT_EQ(order(), (Handles{6, 4, 1}));
    // Least recent first: 1 gets 1, 4 gets 2; the connecting user n.
    EXPECT_EQ(stored_counter(1), 1u);
    // The argument is the store number: user 4 lies in record 0.
    EXPECT_EQ(stored_counter(0), 2u);
}

TEST_F(UserTab, TheNextRegisteredDeviceIsCyclic)
{
    BLM_USER_CreateTab();
    EXPECT_EQ(BLM_USER_GetNextRegDev(7), BLM_USER_INVALID_HANDLE) << "none stored";
    store(0, 2, 0x10);
    BLM_USER_CreateTab();
    // The search begins after the given handle and wraps: 7 is followed by 0, 1 and then 2.
    EXPECT_EQ(BLM_USER_GetNextRegDev(7), 2u);
    EXPECT_EQ(BLM_USER_GetNextRegDev(2), 2u) << "the handle itself last";
    user_delete_UserAndPhoneObject(0);
    store(0, 7, 0x10);
    BLM_USER_CreateTab();
    EXPECT_EQ(BLM_USER_GetNextRegDev(7), 7u);
    // Handle 9 is out of range and is refused although a user is stored.
    EXPECT_EQ(BLM_USER_GetNextRegDev(9), BLM_USER_INVALID_HANDLE);
}

TEST_F(UserTab, HandlesGoToStoredRanksThenToTheLowestFreeOne)
{
    store(0, 3, 0x10);
    BLM_USER_CreateTab();
    const uint8_t stored_address[6] = {0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
    const uint8_t other[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(BLM_USER_AssignHandle(stored_address), 3u);
    EXPECT_EQ(BLM_USER_AssignHandle(other), 0u);
    // The earlier call did not reserve handle 0; it is the deletion mark that makes the next call
    // skip to 1.
    BLM_USER_SetToDelete(0, 1);
    EXPECT_EQ(BLM_USER_IsBeingDeleted(0), 1u);
    EXPECT_EQ(BLM_USER_AssignHandle(other), 1u) << "a handle being deleted is not handed out";
    // The mark is not part of the fixture, so it is taken back by hand.
    BLM_USER_SetToDelete(0, 0);
    EXPECT_EQ(BLM_USER_IsBeingDeleted(8), 0u) << "out of range";
    EXPECT_EQ(BLM_USER_GetUserHandleFromFlashIndex(0), 3u);
    EXPECT_EQ(BLM_USER_GetUserHandleFromFlashIndex(1), BLM_USER_INVALID_HANDLE);
}

} // namespace
