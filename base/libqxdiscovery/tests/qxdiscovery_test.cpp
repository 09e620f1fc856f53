/*
 * Compares the three lookups with a second copy of the product table, then checks the cutting of a
 * folder name.
 */
#include "qxdiscovery/qxdiscovery.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct Case {
    uint32_t product;
    uint16_t id;
    const char *name;
};

TEST(QxDiscovery, EachProductHasItsIdNameAndFolder)
{
    // 9 and 16 lie just outside the known numbers and must give id 0 and empty names.
    const Case cases[] = {{10, 0x0A5A, "Wheelix"},
                          {11, 0x0A5B, "Noxlet"},
                          {12, 0x0A5C, "Haulet"},
                          {13, 0x0A5D, "Aquilo"},
                          {14, 0x0A5E, "Tazzo"},
                          {15, 0x0A5F, "Kavel"},
                          {9, 0, ""},
                          {16, 0, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.product);
        EXPECT_EQ(QXDISCOVERY_getProductID(c.product), c.id);
        EXPECT_STREQ(QXDISCOVERY_getProductName(c.product), c.name);
        // Starts non-empty, so an unknown product passes only if the terminator is really written.
        char folder[30] = "x";
        QXDISCOVERY_getProductPathName(c.product, folder, sizeof folder);
        EXPECT_STREQ(folder, c.name);
    }
}

TEST(QxDiscovery, FolderNameIsCutToTheRoomGiven)
{
    // Room for three characters and the NUL.
    char folder[4];
    QXDISCOVERY_getProductPathName(10, folder, sizeof folder);
    EXPECT_STREQ(folder, "Whe");
}

} // namespace
