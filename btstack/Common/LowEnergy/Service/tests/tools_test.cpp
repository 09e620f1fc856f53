// The GATT tools: the user index mapping and the patched permission records.
#include "blm_gatt_tools.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Both ends of each mapped range are probed: 0 to 8 keep their value, 40 to 49 become 0 to 9, and
// users just outside, such as 9, 39 and 50, give 255.
TEST(GattTools, MapsUserHandlesToTableIndexes)
{
    const struct {
        uint16_t user;
        uint8_t index;
    } cases[] = {{0, 0}, {8, 8}, {9, 255}, {39, 255}, {40, 0}, {49, 9}, {50, 255}, {0xFFFF, 255}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        EXPECT_EQ(BLM_GATT_ToolsGetIndexFromUserHandle(c.user), c.index);
    }
}

using Perm = BLP_GATT_ATTRIBUTE_PERMISSIONS;

// Compares whole records byte by byte, which equals a field comparison only while the record has
// no padding.
bool operator==(const Perm &a, const Perm &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

TEST(GattTools, BuildsAndPatchesPermissionRecords)
{
    // Pairs are permission bits and key size, for read, write, notify and indicate. An asked pair
    // ORs the patch into 1, so 0x0A gives 0x0B; the last row's sizes 6 and 17 and its permission
    // 16 leave their pairs at {1, 7}.
    const Perm patch{{0x0A, 16}, {0x02, 7}, {0x08, 12}, {0x04, 9}};
    const struct {
        const char *name;
        const Perm *patch;
        uint8_t read, write, notify, indicate;
        Perm expected;
    } cases[] = {
        {"plain", nullptr, 1, 1, 1, 0, {{1, 7}, {1, 7}, {1, 7}, {0, 7}}},
        {"patched", &patch, 1, 1, 1, 1, {{0x0B, 16}, {0x03, 7}, {0x09, 12}, {0x05, 9}}},
        {"patch of a pair not asked", &patch, 0, 1, 0, 0, {{0, 7}, {0x03, 7}, {0, 7}, {0, 7}}},
        {"key size 6",
         new Perm{{0x0A, 6}, {0x02, 17}, {16, 9}, {0x04, 9}},
         1,
         1,
         1,
         1,
         {{1, 7}, {1, 7}, {1, 7}, {0x05, 9}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Perm out{};
        EXPECT_EQ(BLM_GATT_ToolsCreateAndPatchPermissions(&out, c.patch, c.read, c.write, c.notify,
                                                          c.indicate),
                  0u);
        EXPECT_TRUE(out == c.expected);
    }
    // The index must follow that row if the table is reordered.
    delete cases[3].patch;
    Perm out{};
    EXPECT_EQ(BLM_GATT_ToolsCreateAndPatchPermissions(&out, nullptr, 16, 1, 0, 0), 16u);
    EXPECT_EQ(BLM_GATT_ToolsCreateAndPatchPermissions(nullptr, nullptr, 1, 1, 0, 0), 16u);
}

} // namespace
