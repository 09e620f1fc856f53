/*
 * Checks the settings images held in static memory against the objects kept in the store. Loading
 * fills an image from the store, or from the built-in defaults when nothing is stored, and callers
 * then change the image through the returned pointer. Saving writes it back only when it differs,
 * and saving all users blanks it, so that the next load has to read the store. The images outlive
 * a test, so SetUp blanks the common one and clears the recorded log and notifications.
 */
#include "blm_settings.h"
#include "azurn_msgs.h"
#include "board_tree.h"
#include "recorded_calls.h"
#include "stack_log.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

class Settings : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(quendo_init(nullptr), 1);
        quendo_set_capacity(VANTORDB_DEFAULT_CAPACITY); // an earlier case may have lowered it
        azurn_testing::log_clear();
        azurn_testing::pum_clear();
        MemStgs_InitSettingsObjectStatic(MEMSTGS_COMMON_USER);
    }
    // Counts the stored objects of one user and closes each handle it was given.
    static uint32_t stored(uint32_t user)
    {
        uint32_t n = 0;
        for (OBJ_HANDLE h = MemStgs_FindFirstSettingsObject(user, 0); h != nullptr; n++) {
            // The next object is looked up before h is closed, because the search continues from
            // h.
            OBJ_HANDLE next = obj_find_next(h, 0);
            obj_close(h);
            h = next;
        }
        return n;
    }
    testing_board::BoardTree tree;
};

TEST_F(Settings, LoadingDefaultsThenSavingTwiceWritesOnce)
{
    uint8_t *data = EXTI_SETTINGS_LoadSettings(MEMSTGS_COMMON_USER);
    ASSERT_EQ(data, MEMSTGS_CommonSettingsObjectStatic.data);
    EXPECT_EQ(data[0], cEXTICommonDefaultSettings);
    EXPECT_EQ(MemStgs_isStaticSettingsObjectConsistent(MEMSTGS_COMMON_USER), 1);
    // The returned pointer leads into the static image, so this changes the image but not yet the
    // store.
    data[0] = 5;
    const uint32_t writes = vantordb_write_count();
    EXPECT_EQ(EXTI_SETTINGS_SaveSettings(MEMSTGS_COMMON_USER), 1);
    // The stored object already matches the image, so this save reports success without a write.
    EXPECT_EQ(EXTI_SETTINGS_SaveSettings(MEMSTGS_COMMON_USER), 1);
    EXPECT_EQ(vantordb_write_count(), writes + 1);
    EXPECT_EQ(EXTI_SETTINGS_GetSettings(MEMSTGS_COMMON_USER)[0], 5);

    data[0] = 6;
    EXPECT_EQ(EXTI_SETTINGS_SaveSettings(MEMSTGS_COMMON_USER), 1);
    EXPECT_EQ(vantordb_write_count(), writes + 2);
    // The second write replaced the object instead of adding another.
    EXPECT_EQ(stored(MEMSTGS_COMMON_USER), 1u);
    EXPECT_TRUE(azurn_testing::pum_notifications().empty());
}

TEST_F(Settings, SaveAllBlanksTheImageSoTheNextLoadReadsTheStore)
{
    EXTI_SETTINGS_LoadSettings(MEMSTGS_COMMON_USER)[0] = 9;
    EXPECT_EQ(EXTI_SETTINGS_SaveAllUserSettings(), 0);
    EXPECT_EQ(MemStgs_isStaticSettingsObjectConsistent(MEMSTGS_COMMON_USER), 0);
    // Blank type and owner values are what a cleared image holds, and such an image does not count
    // as consistent.
    EXPECT_EQ(MEMSTGS_CommonSettingsObjectStatic.header.type, MEMSTGS_BLANK_TYPE);
    EXPECT_EQ(MEMSTGS_CommonSettingsObjectStatic.header.owner, MEMSTGS_BLANK_OWNER);
    EXPECT_EQ(EXTI_SETTINGS_SaveAllUserSettings(), 0) << "nothing consistent to save";
    // The image was blank, so the 9 can only have come from the store.
    EXPECT_EQ(EXTI_SETTINGS_LoadSettings(MEMSTGS_COMMON_USER)[0], 9);
}

TEST_F(Settings, AFullStoreNotifiesMemFull)
{
    // One byte less than an object needs, so not even the first save fits. Loading still works,
    // because it falls back to the defaults.
    quendo_set_capacity(MEMSTGS_OBJECT_SIZE - 1);
    EXTI_SETTINGS_LoadSettings(MEMSTGS_COMMON_USER);
    EXPECT_EQ(EXTI_SETTINGS_SaveSettings(MEMSTGS_COMMON_USER), MEMSTGS_REFUSED);
    EXPECT_EQ(azurn_testing::pum_notifications(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{MFLASH_EVT_MEM_FULL, 0}}));
    // The two calls report in opposite ways: here 1 means failure and 0 success, while
    // EXTI_SETTINGS_SaveSettings returns 1 for success.
    EXPECT_EQ(EXTI_SETTINGS_SaveAllUserSettings(), 1);
    EXPECT_TRUE(azurn_testing::logged("BT_OBJMNGT", "Saving of COMMON_USER settings failed"));
}

TEST_F(Settings, WrongUsersAreRefusedWithTheirMessages)
{
    EXPECT_EQ(EXTI_SETTINGS_LoadSettings(3), EXTI_SETTINGS_NONE);
    EXPECT_TRUE(azurn_testing::logged("BT_OBJMNGT", "EXTI_SETTINGS_LoadSettings wrong userNumber"));
    EXPECT_EQ(EXTI_SETTINGS_LoadSettings(MEMSTGS_NO_USER), EXTI_SETTINGS_NONE);
    // Having no user counts as nothing to save and succeeds, while user 2 in the next call is
    // refused with 0 and a message.
    EXPECT_EQ(EXTI_SETTINGS_SaveSettings(MEMSTGS_NO_USER), 1);
    EXPECT_EQ(EXTI_SETTINGS_SaveSettings(2), 0);
    EXPECT_TRUE(azurn_testing::logged("BT_OBJMNGT", "EXTI_SETTINGS_SaveSettings wrong userNumber"));
    EXPECT_TRUE(azurn_testing::pum_notifications().empty()) << "refused before any store call";
    MemStgs_InitSettingsObjectStatic(7);
    EXPECT_TRUE(
        azurn_testing::logged("BT_OBJMNGT", "MemStgs_InitSettingsObjectStatic wrong active user"));
    EXPECT_EQ(EXTI_SETTINGS_LoadDefaultSettings(0), nullptr);
    EXPECT_TRUE(
        azurn_testing::logged("BT_OBJMNGT", "EXTI_SETTINGS_LoadDefaultSettings wrong userNumber"));
}

TEST_F(Settings, GetSettingsFallsBackToTheBuiltInDefault)
{
    // Nothing has been loaded, so the result is the address of the default itself and not of the
    // image.
    EXPECT_EQ(EXTI_SETTINGS_GetSettings(MEMSTGS_COMMON_USER), &cEXTICommonDefaultSettings);
    EXPECT_EQ(EXTI_SETTINGS_GetSettings(1), nullptr);
    EXPECT_EQ(EXTI_SETTINGS_GetSettings(MEMSTGS_NO_USER), nullptr);
}

TEST_F(Settings, PerUserImagesLoadFromTheirOwnObjects)
{
    MemStgs_InitSettingsObjectStatic(2);
    MemStgs_SetUserInSettingsObjectStatic(2);
    MEMSTGS_UserSettingsObjectStatic[2].data[3] = 0x42;
    ASSERT_EQ(MemStgs_CreateSettingsObject(2), MEMSTGS_STORED);
    // The owner in the header is the user number plus one: user 2 is stored as 3.
    EXPECT_EQ(MEMSTGS_UserSettingsObjectStatic[2].header.owner, 3u);
    // Blanks the image, so the 0x42 found after loading must have come from the stored object.
    MemStgs_InitSettingsObjectStatic(2);
    EXPECT_EQ(MemStgs_isStaticSettingsObjectConsistent(2), 0);
    EXPECT_EQ(MemStgs_LoadSettingsObject(2), 1);
    EXPECT_EQ(MemStgs_isStaticSettingsObjectConsistent(2), 1);
    EXPECT_EQ(MEMSTGS_UserSettingsObjectStatic[2].data[3], 0x42);
    // Nothing was stored for user 1, and user 2's object is not taken in its place.
    EXPECT_EQ(MemStgs_LoadSettingsObject(1), 0);
}

TEST_F(Settings, PlaceholdersAreToppedUpToSix)
{
    ASSERT_EQ(MemStgs_CreateSettingsObject(MEMSTGS_DUMMY_USER), MEMSTGS_STORED);
    ASSERT_EQ(MemStgs_CreateSettingsObject(MEMSTGS_DUMMY_USER), MEMSTGS_STORED);
    // Two placeholders exist, so this call adds four. The next finds six and adds none.
    EXPECT_EQ(MemStgs_CreateDummySettingsObject(), 1);
    EXPECT_EQ(stored(MEMSTGS_DUMMY_USER), 6u);
    EXPECT_EQ(MemStgs_CreateDummySettingsObject(), 1);
    EXPECT_EQ(stored(MEMSTGS_DUMMY_USER), 6u);
    // Each call deletes one placeholder, so the loop below removes the other five and the call
    // after it finds none and returns 0.
    EXPECT_EQ(MemStgs_DeleteDummySettingsObject(), 1);
    EXPECT_EQ(stored(MEMSTGS_DUMMY_USER), 5u);
    for (int k = 0; k < 5; k++)
        MemStgs_DeleteDummySettingsObject();
    EXPECT_EQ(MemStgs_DeleteDummySettingsObject(), 0);
    // Handling placeholders has left the common image blank.
    EXPECT_EQ(MemStgs_isStaticSettingsObjectConsistent(MEMSTGS_COMMON_USER), 0);
}

} // namespace
