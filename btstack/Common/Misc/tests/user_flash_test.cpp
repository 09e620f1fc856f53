/*
 * Checks how user records are created, replaced, added, deleted and read in flash, together with
 * the phone objects that name them by record number. The fixture starts the store and sets its
 * capacity before each test; records are then put at chosen numbers, the call under test runs, and
 * the numbers, the record count and the store's write count show what changed.
 */
#include "blm_user_flash.h"
#include "board_tree.h"
#include "ram_users.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// The six address bytes count up from address_byte, so first bytes 0x10 apart give different
// addresses. Everything else is fixed or zero, which makes two records of one address and name
// equal byte for byte.
BLM_USER_FLASH_RECORD record(uint8_t address_byte, const char *name = "phone")
{
    BLM_USER_FLASH_RECORD r{};
    for (uint8_t k = 0; k < 6; k++)
        r.address[k] = static_cast<uint8_t>(address_byte + k);
    strcpy(r.name, name);
    memset(r.linkKey, 0xA5, sizeof r.linkKey);
    strcpy(r.pinCode, "1234");
    return r;
}

class UserFlash : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(quendo_init(nullptr), 1);
        // Some tests lower the capacity to 1999, so it is set back here each time.
        quendo_set_capacity(VANTORDB_DEFAULT_CAPACITY);
        azurn_testing::users_reset();
    }
    // A record of that address stored at number n with its phone object.
    void store_at(uint32_t n, uint8_t address_byte)
    {
        BLM_USER_FLASH_RECORD r = record(address_byte);
        ASSERT_EQ(user_create(n, &r), 1);
        OBJ_HANDLE phone = obj_phone_create(n, 0, 0);
        ASSERT_NE(phone, nullptr);
        obj_close(phone);
    }
    // The record numbers the phone objects name.
    static std::vector<uint32_t> phone_numbers()
    {
        std::vector<uint32_t> numbers;
        for (OBJ_HANDLE h = obj_find_first(BLM_OBJ_TYPE_PHONE, 0, BLM_OBJ_KEY, 0); h != nullptr;) {
            numbers.push_back(blm_obj_word(h, BLM_OBJ_PHONE_RECORD_OFFSET));
            // The search continues from h, so the next handle is fetched before h is closed.
            OBJ_HANDLE next = obj_find_next(h, 0);
            obj_close(h);
            h = next;
        }
        return numbers;
    }
    testing_board::BoardTree tree;
};

TEST_F(UserFlash, ANewRecordTakesTheLowestFreeNumber)
{
    store_at(0, 0x10);
    store_at(1, 0x20);
    store_at(3, 0x30);
    BLM_USER_FLASH_RECORD r = record(0x40);
    ASSERT_EQ(user_FlashCreate(&r), 1);
    EXPECT_EQ(r.header.number, 2u);
    EXPECT_EQ(r.header.type, BLM_OBJ_TYPE_USER);
    EXPECT_EQ(r.header.size, USER_FLASH_RECORD_SIZE);
    EXPECT_EQ(user_exist(&r), 2);
    EXPECT_EQ(user_count(), 4u);
    // The phone objects are found in the order they were created, not by number, so the new 2
    // comes last.
    EXPECT_EQ(phone_numbers(), (std::vector<uint32_t>{0, 1, 3, 2}));
}

TEST_F(UserFlash, FiveRecordsLeaveNoNumber)
{
    for (uint32_t n = 0; n < 5; n++)
        store_at(n, static_cast<uint8_t>(0x10 * (n + 1)));
    BLM_USER_FLASH_RECORD r = record(0x90);
    EXPECT_EQ(user_FlashCreate(&r), 0);
    // Numbers 0 to 4 are the only ones; a sixth record is refused and its header is marked as
    // having no number.
    EXPECT_EQ(r.header.number, USER_FLASH_NO_NUMBER);
    EXPECT_EQ(user_count(), 5u);
}

TEST_F(UserFlash, LessThan2000FreeBytesTouchNothing)
{
    quendo_set_capacity(1999);
    const uint32_t writes = vantordb_write_count();
    BLM_USER_FLASH_RECORD r = record(0x40);
    r.header.number = 7;
    EXPECT_EQ(user_FlashCreate(&r), 0);
    // The check for space comes before anything else, so even the number in the caller's header
    // stays as it was, unlike the refusal when the numbers run out.
    EXPECT_EQ(r.header.number, 7u);
    EXPECT_EQ(vantordb_write_count(), writes);
    EXPECT_EQ(user_count(), 0u);
}

TEST_F(UserFlash, ReplaceTakesTheStoredHeaderAndWritesOnlyAChange)
{
    store_at(0, 0x10);
    store_at(1, 0x20);
    // The record is found by its address and its header is still zero here. Once the stored header
    // is copied in, it equals the stored record, so the first replace writes nothing and only the
    // new name causes a write.
    BLM_USER_FLASH_RECORD r = record(0x20);
    uint32_t writes = vantordb_write_count();
    EXPECT_EQ(user_FlashReplace(&r), 1);
    EXPECT_EQ(r.header.number, 1u);
    EXPECT_EQ(vantordb_write_count(), writes) << "equal after the header copy: nothing written";

    strcpy(r.name, "renamed");
    EXPECT_EQ(user_FlashReplace(&r), 1);
    EXPECT_EQ(vantordb_write_count(), writes + 1);
    BLM_USER_FLASH_RECORD back;
    EXPECT_EQ(user_get(1, &back), 1);
    EXPECT_STREQ(back.name, "renamed");

    BLM_USER_FLASH_RECORD stranger = record(0x70);
    EXPECT_EQ(user_FlashReplace(&stranger), 0);
    EXPECT_EQ(stranger.header.number, USER_FLASH_NO_NUMBER);
}

TEST_F(UserFlash, AddByAddressCreatesOrKeeps)
{
    BLM_USER_FLASH_RECORD r = record(0x20);
    EXPECT_EQ(user_addBTdevice(&r), USER_ADD_CREATED);
    EXPECT_EQ(r.header.number, 0u);
    EXPECT_EQ(user_addBTdevice(&r), USER_ADD_KEPT);
    strcpy(r.name, "other");
    EXPECT_EQ(user_addBTdevice(&r), USER_ADD_KEPT);
    EXPECT_EQ(user_count(), 1u);
    quendo_set_capacity(1999);
    BLM_USER_FLASH_RECORD late = record(0x50);
    EXPECT_EQ(user_addBTdevice(&late), USER_ADD_FAILED);
    EXPECT_EQ(late.header.number, USER_FLASH_NO_NUMBER);
}

TEST_F(UserFlash, DeletingRemovesOnlyThePhoneObjectNamingTheRecord)
{
    store_at(0, 0x10);
    store_at(1, 0x20);
    store_at(2, 0x30);
    // user_delete takes the handle of a user in RAM, not a record number. User 3 points to record
    // 1, so record 1 and its phone object go while 0 and 2 stay.
    azurn_testing::load_ram_user(3, 1);
    user_delete(3);
    EXPECT_EQ(phone_numbers(), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(user_count(), 2u);
    BLM_USER_FLASH_RECORD gone;
    EXPECT_EQ(user_get(1, &gone), 0);
    user_delete(BLM_USER_INVALID_HANDLE);
    EXPECT_EQ(user_count(), 2u);
}

TEST_F(UserFlash, GetZeroesAndCopies)
{
    store_at(4, 0x10);
    BLM_USER_FLASH_RECORD r;
    // The filler 0x77 shows that user_get clears the caller's record even when, as for number 3,
    // nothing is stored there.
    memset(&r, 0x77, sizeof r);
    EXPECT_EQ(user_get(4, &r), 1);
    EXPECT_EQ(r.address[0], 0x10);
    EXPECT_EQ(r.spare513[0], 0);
    memset(&r, 0x77, sizeof r);
    EXPECT_EQ(user_get(3, &r), 0);
    EXPECT_EQ(r.address[0], 0);
    EXPECT_EQ(user_size(), 520u);
    EXPECT_EQ(user_is_quendo_running(), 1);
}

} // namespace
