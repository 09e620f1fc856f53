/*
 * Exercises the object store through its public calls, on a board tree belonging to each test.
 * SetUp opens the default root, which forgets objects, handles and callbacks of the test before.
 * Helpers build images with a valid header and read words back through the handle, which points
 * straight at the image.
 */
#include "vantordb/object_store.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "board_tree.h"

namespace
{

// The header overwrites the first 20 bytes, so size must be at least that; fill shows only in the
// body.
std::vector<uint8_t> image(uint32_t type, uint32_t owner, uint32_t number, uint32_t size,
                           uint8_t fill = 0)
{
    std::vector<uint8_t> v(size, fill);
    const uint32_t words[] = {type, owner, number, 0, size};
    for (int k = 0; k < 5; k++)
        memcpy(v.data() + 4 * k, &words[k], 4);
    return v;
}

uint32_t word_at(OBJ_HANDLE h, uint32_t offset)
{
    uint32_t w;
    memcpy(&w, static_cast<const uint8_t *>(h) + offset, 4);
    return w;
}

class ObjectStore : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(quendo_init(nullptr), 1); }
    OBJ_HANDLE create(uint32_t type, uint32_t owner, uint32_t number, uint32_t size = 64,
                      uint8_t fill = 0)
    {
        const auto v = image(type, owner, number, size, fill);
        return obj_create(v.data(), size, 0);
    }
    // A member, so it is built before SetUp opens the store and lives until the test is over.
    testing_board::BoardTree tree;
};

TEST_F(ObjectStore, CreatedObjectIsFoundReadAndSurvivesReopening)
{
    OBJ_HANDLE h = create(4, 0, 3, 64, 0xAB);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(obj_close(h), 1);
    EXPECT_EQ(create(4, 0, 3), nullptr) << "an existing identity is refused";

    // Opening again empties the memory, so what is read below has come from the file.
    ASSERT_EQ(quendo_init(nullptr), 1);
    std::vector<uint8_t> buffer(64);
    h = obj_get(3, 4, 0, 0x8989, buffer.data(), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(buffer, image(4, 0, 3, 64, 0xAB));
    EXPECT_EQ(word_at(h, 8), 3u);
    obj_close(h);
    EXPECT_EQ(obj_find(4, 4, 0, 0x8989, 0), nullptr);
}

TEST_F(ObjectStore, FilesAreOwnerOnly)
{
    obj_close(create(4, 0, 0));
    struct stat folder {
    }, file{};
    ASSERT_EQ(stat(tree.path("/data/azurnroot").c_str(), &folder), 0);
    // The mask leaves out the file type bits of st_mode.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(tree.path("/data/azurnroot/00000004_00000000_00000000.obj").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST_F(ObjectStore, HandleStaysReadableAfterReplaceAndUnknownCloseOnlyLogs)
{
    OBJ_HANDLE h = create(1, 0xFFFFFFFF, 0, 60, 1);
    const auto v = image(1, 0xFFFFFFFF, 0, 60, 2);
    OBJ_HANDLE h2 = obj_replace(h, v.data(), 60, 0);
    ASSERT_NE(h2, nullptr);
    // Byte 30 lies behind the 20-byte header, so it shows the fill value of the new image.
    EXPECT_EQ(static_cast<const uint8_t *>(h2)[30], 2);
    EXPECT_EQ(obj_close(h), 0) << "the replaced handle was released";
    int dummy;
    EXPECT_EQ(obj_close(&dummy), 0);
    EXPECT_EQ(obj_close(h2), 1);
}

TEST_F(ObjectStore, OpenHandlesAreCountedUntilReleased)
{
    const uint32_t before = vantordb_open_count();
    OBJ_HANDLE h = create(4, 0, 7);
    ASSERT_NE(h, nullptr);
    OBJ_HANDLE found = obj_find(7, 4, 0, 0x8989, 0);
    ASSERT_NE(found, nullptr);
    // Creating and finding each opened a handle, two on the same object.
    EXPECT_EQ(vantordb_open_count(), before + 2);
    const auto v = image(4, 0, 7, 64, 3);
    OBJ_HANDLE replaced = obj_replace(h, v.data(), 64, 0);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(vantordb_open_count(), before + 2) << "the replaced handle was released";
    EXPECT_EQ(obj_close(found), 1);
    EXPECT_EQ(obj_close(found), 0);
    EXPECT_EQ(vantordb_open_count(), before + 1) << "an unknown close counts nothing";
    EXPECT_EQ(obj_free(replaced), 1);
    EXPECT_EQ(vantordb_open_count(), before);
}

TEST_F(ObjectStore, WalkIsASnapshotSoDeletingWhileWalkingIsSafe)
{
    for (uint32_t n : {0u, 1u, 2u})
        obj_close(create(4, 0, n));
    // Same type but another owner: the walk must not return it.
    obj_close(create(4, 1, 0));
    std::vector<uint32_t> seen;
    for (OBJ_HANDLE h = obj_find_first(4, 0, 0x8989, 1); h;) {
        seen.push_back(word_at(h, 8));
        // The snapshot already holds 0, 1 and 2, so the walk has to step over 1 when it gets
        // there.
        if (word_at(h, 8) == 0)
            obj_delete(1, 4, 0);
        // Fetched before h is freed, because the position of the walk lives in h.
        OBJ_HANDLE next = obj_find_next(h, 1);
        obj_free(h);
        h = next;
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(obj_find_first(4, 0, 0x8989, 0), nullptr);
    // 0 and 2 were freed and 1 deleted, so numbering starts over.
    EXPECT_EQ(obj_find_free_number(4, 0), 0u);
}

TEST_F(ObjectStore, PhoneObjectNamesItsRecordAndCapacityGivesMemAvailable)
{
    quendo_set_capacity(1000);
    EXPECT_EQ(mem_available(), 1000u);
    OBJ_HANDLE p = obj_phone_create(7, 0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(word_at(p, 0), 2u);
    EXPECT_EQ(word_at(p, 28), 7u);
    obj_close(p);
    EXPECT_EQ(mem_available(), 1000u - VANTORDB_PHONE_SIZE);
    // 1000 - 32 leaves 968 bytes, too few for 1000.
    EXPECT_EQ(create(4, 0, 0, 1000), nullptr) << "over capacity";
    // Opening the store does not reset the capacity, so later tests would inherit the small one.
    quendo_set_capacity(VANTORDB_DEFAULT_CAPACITY);
}

uint32_t version_two()
{
    return 2;
}
int conversions = 0;
// Removes objects of version 0 and rewrites others as 80 bytes, which gives them the current
// version. Both ways release h, and null says that no companion object has to go too.
OBJ_HANDLE grow(OBJ_HANDLE h)
{
    conversions++;
    if (obj_version(h) == 0) {
        obj_free(h);
        return nullptr;
    }
    auto v = image(4, 0, word_at(h, 8), 80, 9);
    if (OBJ_HANDLE r = obj_replace(h, v.data(), 80, 0))
        obj_close(r);
    return nullptr;
}

TEST_F(ObjectStore, OlderObjectIsConvertedWhenFirstOpened)
{
    conversions = 0;
    // Registered after SetUp, since opening the store clears the callbacks.
    obj_set_vers_callbacks(4, version_two, grow);
    const auto old = image(4, 0, 0, 40), gone = image(4, 0, 1, 40), now = image(4, 0, 2, 40);
    // Against the current version 2, object 0 is older and gets rewritten, object 1 has version 0
    // and gets removed, and object 2 is up to date.
    ASSERT_EQ(vantordb_plant(old.data(), 40, 1), 1);
    ASSERT_EQ(vantordb_plant(gone.data(), 40, 0), 1);
    ASSERT_EQ(vantordb_plant(now.data(), 40, 2), 1);

    OBJ_HANDLE h = obj_find(0, 4, 0, 0x8989, 0);
    ASSERT_NE(h, nullptr);
    // Offset 16 is the size word, which went from 40 to 80.
    EXPECT_EQ(word_at(h, 16), 80u);
    EXPECT_EQ(obj_version(h), 2u);
    obj_close(h);
    EXPECT_EQ(obj_find(1, 4, 0, 0x8989, 0), nullptr) << "an unconvertible object is removed";
    obj_close(obj_find(2, 4, 0, 0x8989, 0));
    obj_close(obj_find(0, 4, 0, 0x8989, 0));
    // One conversion each for objects 0 and 1; object 2 and the second open of object 0 add none.
    EXPECT_EQ(conversions, 2) << "current objects and converted ones are not converted again";
    obj_set_vers_callbacks(4, nullptr, nullptr);
}

} // namespace
