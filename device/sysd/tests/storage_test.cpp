/*
 * Runs revision pairs through storage_release_number and compares the text it leaves in out.
 */
#include <gtest/gtest.h>

#include <string>

#include "storage_release.h"

namespace
{

TEST(StorageRelease, RevisionsGiveTheDeviceRelease)
{
    const struct {
        const char *hw;
        const char *pcb;
        const char *release;
    } cases[] = {
        {"3", "12", "0312"}, {"99", "99", "9999"}, {"x", "1", "9999"}, {"123", "4", "1230"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.hw) + "/" + c.pcb);
        // Four characters and a terminator: "123" and "4" give 1230, the start of 12304.
        char out[5];
        storage_release_number(c.hw, c.pcb, out);
        EXPECT_STREQ(out, c.release);
    }
}

} // namespace
