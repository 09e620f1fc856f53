/*
 * Checks the product name and revision parsed from /proc/cpuinfo, and the FAT attribute query, on
 * files that a BoardTree supplies. Name errors come back as negative errno values, those of the
 * attribute query as positive ones.
 */
#include "ozl/ozl_fs.h"
#include "ozl/ozl_product.h"

#include "board_tree.h"
#include "ozl/ozl_dev.h"

#include <gtest/gtest.h>

#include <linux/msdos_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace
{

const char cpuinfo[] = "Processor\t: ARM926EJ-S rev 5 (v5l)\n"
                       "BogoMIPS\t: 421.06\n"
                       "Features\t: swp half thumb fastmult edsp java\n"
                       "\n"
                       "Hardware\t: Board1234X extra\n"
                       "Revision\t: 0020\n"
                       "Serial\t\t: 0000000000000000\n";

TEST(ProductQueries, NameAndRevisionFromCpuinfo)
{
    testing_board::BoardTree tree;
    tree.write("/proc/cpuinfo", cpuinfo);
    char name[32];
    EXPECT_EQ(get_product_name(name, sizeof name), 0);
    EXPECT_STREQ(name, "Board1234X");
    // Four bytes hold three characters and the terminator; a shortened name still counts as
    // success.
    char small[4];
    EXPECT_EQ(get_product_name(small, sizeof small), 0);
    EXPECT_STREQ(small, "Boa");
    // The digits are read as hexadecimal: "0020" gives 0x20, which is 32.
    EXPECT_EQ(get_product_revision(), 0x20u);
    EXPECT_EQ(get_product_name(nullptr, 4), -EINVAL);
    EXPECT_EQ(get_product_name(name, 0), -EINVAL);
}

TEST(ProductQueries, MissingLinesAndFile)
{
    testing_board::BoardTree tree;
    // The revision has no error value: a missing file reads as 0.
    EXPECT_EQ(get_product_revision(), 0u);
    char name[16];
    EXPECT_EQ(get_product_name(name, sizeof name), -ENOENT);

    // A "Revision" line without a colon is passed over.
    tree.write("/proc/cpuinfo", "Hardware : spaced\nRevision 12\nRevision\t: 1a\n");
    // This Hardware line has a space, not a tab, before its colon, and the lookup reports the name
    // as missing.
    EXPECT_EQ(get_product_name(name, sizeof name), -ENOENT);
    EXPECT_EQ(get_product_revision(), 0x1au);
}

// Plays the FAT driver: copies the attribute word behind ctx to the caller.
int attribute_ioctl(void *ctx, void *, unsigned long request, void *arg)
{
    if (request != FAT_IOCTL_GET_ATTRIBUTES)
        return -ENOTTY;
    *static_cast<uint32_t *>(arg) = *static_cast<uint32_t *>(ctx);
    return 0;
}

TEST(FatAttribute, KeepsHiddenAndSystemBits)
{
    testing_board::BoardTree tree;
    // 0x27 is 0x01 + 0x02 + 0x04 + 0x20; only 0x02 and 0x04 may come through.
    uint32_t fat = 0x27; // read-only, hidden, system, archive
    ozl_dev_ops ops{};
    ops.ioctl = attribute_ioctl;
    ASSERT_EQ(ozl_dev_register("/data/media/clip.mp4", &ops, &fat), 0);
    uint32_t attributes = 99;
    EXPECT_EQ(ozl_fs_get_fat_attribute("/data/media/clip.mp4", &attributes), 0);
    EXPECT_EQ(attributes, OZL_FAT_ATTR_HIDDEN | OZL_FAT_ATTR_SYSTEM);
    ozl_dev_unregister("/data/media/clip.mp4");

    // Not on a FAT file system: no attributes.
    tree.write("/data/plain.txt", "x");
    attributes = 99;
    EXPECT_EQ(ozl_fs_get_fat_attribute("/data/plain.txt", &attributes), 0);
    EXPECT_EQ(attributes, 0u);

    // Starting from 99 shows that the output is cleared even when the call fails.
    attributes = 99;
    EXPECT_EQ(ozl_fs_get_fat_attribute("/data/missing.txt", &attributes), ENOENT);
    EXPECT_EQ(attributes, 0u);
}

} // namespace
