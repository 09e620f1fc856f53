/*
 * Checks that user records stored in older layouts are brought to the current one, version 15 with
 * 520 bytes. A case plants a raw record with a chosen version, registers the converters and then
 * opens the record through the store, which is when the conversion shows. Some cases call the
 * converter directly, before any are registered. The records carry a byte pattern tied to the
 * offset, so a case can tell where a field has moved.
 */
#include "blm_objects_versions.h"
#include "blm_user_flash.h"
#include "board_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

std::vector<uint8_t> old_record(uint32_t number, uint32_t size)
{
    std::vector<uint8_t> v(size);
    // Neighbouring bytes differ and a value returns after 256 bytes, so a field copied from a
    // wrong place shows: offset 32 holds 225, offset 64 holds 449 - 256 = 193.
    for (uint32_t k = sizeof(BLM_OBJ_HEADER); k < size; k++)
        v[k] = static_cast<uint8_t>(k * 7 + 1);
    // The last header field is the record's size; the cases read it back as the word at offset 16.
    const BLM_OBJ_HEADER h{BLM_OBJ_TYPE_USER, 0, number, 0, size};
    memcpy(v.data(), &h, sizeof h);
    return v;
}

uint32_t word_of(OBJ_HANDLE h, uint32_t offset)
{
    return blm_obj_word(h, offset);
}

void *no_memory(size_t)
{
    return nullptr;
}

class Versions : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(quendo_init(nullptr), 1);
        BLM_ObjectsVersions_Alloc = malloc;
    }
    // The allocator is a global that one case replaces. Restoring it here covers an assertion that
    // leaves that case early.
    void TearDown() override { BLM_ObjectsVersions_Alloc = malloc; }
    static void plant(const std::vector<uint8_t> &v, uint32_t version)
    {
        ASSERT_EQ(vantordb_plant(v.data(), uint32_t(v.size()), version), 1);
    }
    static void phone_for(uint32_t number)
    {
        OBJ_HANDLE h = obj_phone_create(number, 0, 0);
        ASSERT_NE(h, nullptr);
        obj_close(h);
    }
    // As a member it is built before SetUp runs, so the tree is in place when quendo_init is
    // called.
    testing_board::BoardTree tree;
};

TEST_F(Versions, AVersion14RecordBecomesTheCurrentLayout)
{
    const auto v14 = old_record(1, 300);
    plant(v14, 14);
    BLM_ObjectsVersions_RegisterConverters();
    OBJ_HANDLE h = user_find(1, 0);
    ASSERT_NE(h, nullptr);
    const auto *r = static_cast<const uint8_t *>(h);
    EXPECT_EQ(obj_version(h), 15u);
    EXPECT_EQ(word_of(h, 16), 520u);
    EXPECT_EQ(memcmp(r + 32, v14.data() + 32, 32), 0) << "the 32 old name bytes";
    // The name grows from 32 to 250 bytes, and the 218 new ones are zero. The link key that
    // followed at 64 therefore moves to 64 + 218 = 282.
    EXPECT_EQ(std::vector<uint8_t>(r + 64, r + 282), std::vector<uint8_t>(218, 0));
    EXPECT_EQ(memcmp(r + 282, v14.data() + 64, 16), 0) << "link key";
    // From here on the shift is 220 and not 218: 257 moves to 477, 288 to 508 and 296 to 516, in
    // line with the growth from 300 to 520 bytes.
    EXPECT_EQ(memcmp(r + 477, v14.data() + 257, 17), 0) << "PIN text";
    EXPECT_EQ(memcmp(r + 508, v14.data() + 288, 5), 0);
    EXPECT_EQ(word_of(h, 516), word_of(const_cast<uint8_t *>(v14.data()), 296));
    obj_close(h);
}

TEST_F(Versions, AVersion1RecordPassesEveryStepAndIsWrittenOnce)
{
    const auto v1 = old_record(0, 266);
    plant(v1, 1);
    BLM_ObjectsVersions_RegisterConverters();
    const uint32_t writes = vantordb_write_count();
    OBJ_HANDLE h = user_find(0, 0);
    ASSERT_NE(h, nullptr);
    // However many steps the conversion takes, the store sees one write, so no layout in between
    // is ever saved.
    EXPECT_EQ(vantordb_write_count(), writes + 1);
    EXPECT_EQ(word_of(h, 16), 520u);
    const auto *r = static_cast<const uint8_t *>(h);
    // Old byte 168 moves to 120 (step 2), 108 (step 6) and 328 (step 15).
    EXPECT_EQ(r[328], v1[168]);
    EXPECT_EQ(r[32], v1[32]);
    obj_close(h);
}

TEST_F(Versions, AVersion0RecordGoesWithItsPhoneObject)
{
    plant(old_record(2, 300), 0);
    phone_for(1);
    phone_for(2);
    OBJ_HANDLE h = user_find(2, 0); // no callbacks yet: the raw object
    ASSERT_NE(h, nullptr);
    // For a version 0 record the converter removes the record and returns the open phone object
    // that names it, which the caller has to close.
    OBJ_HANDLE phone = BLM_ObjectsVersions_ConvertUser(h);
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(word_of(phone, BLM_OBJ_PHONE_RECORD_OFFSET), 2u);
    obj_close(phone);
    EXPECT_EQ(user_count(), 0u);

    // Through the store, the companion is removed with the record.
    plant(old_record(3, 300), 0);
    phone_for(3);
    BLM_ObjectsVersions_RegisterConverters();
    EXPECT_EQ(user_find(3, 0), nullptr);
    std::vector<uint32_t> named;
    for (OBJ_HANDLE p = obj_find_first(BLM_OBJ_TYPE_PHONE, 0, BLM_OBJ_KEY, 0); p != nullptr;) {
        named.push_back(word_of(p, BLM_OBJ_PHONE_RECORD_OFFSET));
        // The next object is looked up from p, so this has to happen before p is closed.
        OBJ_HANDLE next = obj_find_next(p, 0);
        obj_close(p);
        p = next;
    }
    // Phone 2 is still there: the direct call above handed it back without deleting it. Phone 3
    // went along with its record.
    EXPECT_EQ(named, (std::vector<uint32_t>{1, 2}));
}

TEST_F(Versions, ACurrentRecordIsLeftAlone)
{
    // A version above the current one is left alone too: the converter returns null and writes
    // nothing.
    for (const uint32_t version : {15u, 16u}) {
        SCOPED_TRACE(version);
        plant(old_record(0, 520), version);
        OBJ_HANDLE h = user_find(0, 0);
        const uint32_t writes = vantordb_write_count();
        EXPECT_EQ(BLM_ObjectsVersions_ConvertUser(h), nullptr);
        EXPECT_EQ(vantordb_write_count(), writes);
        obj_close(h);
        EXPECT_EQ(user_count(), 1u);
    }
}

TEST_F(Versions, NoMemoryKeepsTheRecordForTheNextOpen)
{
    plant(old_record(4, 300), 14);
    BLM_ObjectsVersions_RegisterConverters();
    // Replaced after planting and registering, so that the shortage hits the conversion during the
    // open.
    BLM_ObjectsVersions_Alloc = no_memory;
    OBJ_HANDLE h = user_find(4, 0);
    ASSERT_NE(h, nullptr) << "a passing shortage must not remove the pairing";
    EXPECT_EQ(obj_version(h), 14u);
    EXPECT_EQ(word_of(h, 16), 300u);
    obj_close(h);
    BLM_ObjectsVersions_Alloc = malloc;
    // The same record is converted at the second open, from 300 to 520 bytes, now that memory is
    // available.
    h = user_find(4, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(word_of(h, 16), 520u);
    obj_close(h);
}

TEST_F(Versions, ARecordShorterThanItsVersionIsRemoved)
{
    // The version 14 records above have 300 bytes. With 200, fields such as the one at 257 would
    // lie past the end, so the record is dropped instead of converted.
    plant(old_record(0, 200), 14);
    BLM_ObjectsVersions_RegisterConverters();
    EXPECT_EQ(user_find(0, 0), nullptr);
}

TEST_F(Versions, SettingsOfVersion0AreRemovedAndVersion1Kept)
{
    EXPECT_EQ(BLM_ObjectsVersions_SettingsVersion(), 1u);
    EXPECT_EQ(BLM_ObjectsVersions_UserVersion(), 15u);
    for (const uint32_t version : {0u, 1u}) {
        SCOPED_TRACE(version);
        std::vector<uint8_t> v(60);
        // The number field takes the version here, so the two records exist side by side and can
        // be looked up as 0 and 1.
        const BLM_OBJ_HEADER hd{BLM_OBJ_TYPE_SETTINGS, 0xFFFFFFFF, version, 0, 60};
        memcpy(v.data(), &hd, sizeof hd);
        plant(v, version);
    }
    BLM_ObjectsVersions_RegisterConverters();
    EXPECT_EQ(obj_find(0, BLM_OBJ_TYPE_SETTINGS, 0xFFFFFFFF, BLM_OBJ_KEY, 0), nullptr);
    OBJ_HANDLE kept = obj_find(1, BLM_OBJ_TYPE_SETTINGS, 0xFFFFFFFF, BLM_OBJ_KEY, 0);
    EXPECT_NE(kept, nullptr);
    obj_close(kept);
}

} // namespace
