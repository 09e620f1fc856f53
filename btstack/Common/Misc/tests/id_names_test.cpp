/*
 * Checks lookups in both directions over a table of ids and names that ends with a null name.
 */
#include "blm_id_names.h"

#include <gtest/gtest.h>

namespace
{

TEST(VCommon, IdNameTables)
{
    // The closing row supplies the answers for a miss: its null name for an unknown id, its id 99
    // for an unknown name.
    const BLM_VCOMMON_ID_NAME table[] = {{1, "TEL"}, {2, "EMAIL"}, {3, "TEL"}, {99, nullptr}};
    const char *name = "x";
    EXPECT_EQ(BLM_VCommon_ConvertIdToName(table, 2, &name), 0u);
    EXPECT_STREQ(name, "EMAIL");
    EXPECT_EQ(BLM_VCommon_ConvertIdToName(table, 7, &name), 0u);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(BLM_VCommon_ConvertIdToName(nullptr, 2, &name), BLM_VCOMMON_BAD_ARGUMENT);
    EXPECT_STREQ(BLM_VCommon_ConvertIdToNameRet(table, 3), "TEL");

    // A row matches when the text begins with its name, ignoring case: "TELEPHONE" finds "TEL" and
    // gives 1, not 3, since the first row wins. "TE" is shorter than the row and misses.
    const struct {
        const char *name;
        uint32_t id;
    } cases[] = {{"TELEPHONE", 1}, {"tel", 1}, {"email;x", 2}, {"TE", 99}, {"", 99}, {"FAX", 99}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t id = 0;
        EXPECT_EQ(BLM_VCommon_ConvertNameToId(table, &id, c.name), 0u);
        EXPECT_EQ(id, c.id);
    }
    uint32_t id;
    EXPECT_EQ(BLM_VCommon_ConvertNameToId(table, &id, nullptr), BLM_VCOMMON_BAD_ARGUMENT);
}

} // namespace
