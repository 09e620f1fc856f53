/*
 * Checks the string table, an array of record pointers in which records can be chained through
 * next and previous. The cases follow records from creation through lookup, linking and counted
 * release, then look at what is left in the array. Counting can act on a whole chain, so they
 * examine neighbours as well as the position passed in. The fixture owns the array and frees the
 * leftovers; the last two cases need no such state.
 */
#include "ketl/ketl_string.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
class StringTable : public ::testing::Test
{
  protected:
    // A counted release leaves null at the positions it freed, so skipping nulls here keeps a
    // record from being deleted twice.
    void TearDown() override
    {
        for (KETL_STRING *&r : table_) {
            if (r != nullptr)
                sDelete(r);
            r = nullptr;
        }
    }

    // A text at a position.
    void put(uint32_t pos, const char *data, uint16_t id = 1)
    {
        KETL_STRING_PARAMS p{id, data, 0, 7, 8};
        // A fatal assertion leaves only this helper, so the calling case carries on after a failed
        // put.
        ASSERT_EQ(sNewInTab(table_, pos, &p), KETL_RETURN_OK);
    }

    // Three texts at positions 0, 1 and 2, linked in that order.
    void put_chain()
    {
        put(0, "a");
        put(1, "b");
        put(2, "c");
        // Both ends must hold a record before they are linked: sLinkString fails on an empty
        // position.
        sLinkString(table_, 0, 1);
        sLinkString(table_, 1, 2);
    }

    KETL_STRING *table_[KETL_STRING_TABLE_SIZE] = {};
};

TEST_F(StringTable, LengthZeroTakesTheDataLength)
{
    KETL_STRING *r = nullptr;
    ASSERT_EQ(sNew(&r, "hello", 0, 1, 2, 42), KETL_RETURN_OK);
    EXPECT_EQ(r->length, 5u);
    EXPECT_STREQ(sGetBuffer(r), "hello");
    EXPECT_EQ(sGetID(r), 42u);
    EXPECT_EQ(r->refCount, 0);
    EXPECT_EQ(r->previous, nullptr);
    sDelete(r);

    // A non-zero length cuts the text: 3 of "hello" gives "hel", terminated.
    ASSERT_EQ(sNew(&r, "hello", 3, 0, 0, 1), KETL_RETURN_OK);
    EXPECT_STREQ(sGetBuffer(r), "hel");
    sDelete(r);

    ASSERT_EQ(sNewBlank(&r), KETL_RETURN_OK);
    EXPECT_EQ(sGetID(r), 0u);
    EXPECT_EQ(sGetBuffer(r), nullptr);
    sDelete(r);
}

TEST_F(StringTable, NextPositionAndEmptiness)
{
    // 99 lies outside the range searched, so reading 10 proves that the call wrote its answer. The
    // upper bound is exclusive and doubles as the "none found" result.
    uint32_t pos = 99;
    sGetNextStringPos(table_, 0, 10, &pos);
    EXPECT_EQ(pos, 10u);
    put(2, "two");
    sGetNextStringPos(table_, 0, 10, &pos);
    EXPECT_EQ(pos, 2u);
    sGetNextStringPos(table_, 3, 10, &pos);
    EXPECT_EQ(pos, 10u);
    sGetNextStringPos(table_, 5, 5, &pos);
    EXPECT_EQ(pos, 5u);

    uint8_t empty = 9;
    sIsEmpty(table_, 2, &empty);
    EXPECT_EQ(empty, 0);
    sIsEmpty(table_, 3, &empty);
    EXPECT_EQ(empty, 1);
    KETL_STRING *r = nullptr;
    EXPECT_EQ(sGetStringRef(table_, 2, &r), KETL_RETURN_OK);
    EXPECT_EQ(r, table_[2]);
    EXPECT_EQ(sGetStringRef(table_, 3, &r), KETL_RETURN_FAILED);
}

TEST_F(StringTable, LinkedRecordsAreCountedAndDeletedTogether)
{
    put(3, "first");
    put(4, "second");
    EXPECT_EQ(sLinkString(table_, 3, 5), KETL_RETURN_FAILED);
    ASSERT_EQ(sLinkString(table_, 3, 4), KETL_RETURN_OK);
    ASSERT_EQ(sIncreaseCmpt(table_, 4, 1), KETL_RETURN_OK);
    EXPECT_EQ(table_[3]->refCount, 1);
    EXPECT_EQ(table_[4]->refCount, 1);

    char *buffer = nullptr;
    sGetMultiBuffer(table_[3], 1, &buffer);
    EXPECT_STREQ(buffer, "second");
    sGetMultiBuffer(table_[3], 2, &buffer);
    EXPECT_EQ(buffer, nullptr);

    ASSERT_EQ(sDecreaseCmpt(table_, 3, 1), KETL_RETURN_OK);
    EXPECT_EQ(table_[3], nullptr);
    EXPECT_EQ(table_[4], nullptr);
}

TEST_F(StringTable, SurvivorsOfAPartialReleaseKeepASoundChain)
{
    put_chain();
    sIncreaseCmpt(table_, 0, 1);
    // With 0 only this record is counted, with 1 the whole chain. The counts are now a 1, b 1, c
    // 2; the release through b takes one from each, which frees a and b and leaves c at 1.
    sIncreaseCmpt(table_, 2, 0); // c is held twice
    sDecreaseCmpt(table_, 1, 1);
    EXPECT_EQ(table_[0], nullptr);
    EXPECT_EQ(table_[1], nullptr);
    ASSERT_NE(table_[2], nullptr);
    EXPECT_EQ(table_[2]->refCount, 1);
    // b is gone, so a remaining back link would point to freed memory.
    EXPECT_EQ(table_[2]->previous, nullptr);
}

TEST_F(StringTable, UnlinkJoinsTheNeighbours)
{
    put_chain();
    ASSERT_EQ(sUnlinkString(table_, 1), KETL_RETURN_OK);
    EXPECT_EQ(table_[0]->next, table_[2]);
    EXPECT_EQ(table_[2]->previous, table_[0]);
    EXPECT_EQ(table_[1]->next, nullptr);
    EXPECT_EQ(table_[1]->previous, nullptr);
}

TEST(StringRecords, ResetAndStaticList)
{
    KETL_STRING *list = nullptr;
    sInitStaticList(&list);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < KETL_STRING_TABLE_SIZE; i++) {
        // A reset record is marked by all ones, unlike a blank one from sNewBlank, whose
        // identifier is 0.
        EXPECT_EQ(list[i].identifier, 0xFFFFFFFFu);
        EXPECT_EQ(list[i].length, 0xFFFFFFFFu);
        EXPECT_EQ(list[i].refCount, 0);
    }
}

TEST(StringDeath, PositionAboveNineEndsTheProcess)
{
    KETL_STRING *table[KETL_STRING_TABLE_SIZE] = {};
    KETL_STRING *r;
    // The statement runs in a child process, so the test itself survives; the empty pattern
    // accepts whatever the child prints.
    EXPECT_DEATH(sGetStringRef(table, 10, &r), "");
    EXPECT_DEATH(sLinkString(table, 0, 10), "");
}
} // namespace
