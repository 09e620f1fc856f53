/*
 * Tests the simulated accessory link from both sides: the version exchange over a real descriptor,
 * and the results and recorded text of the calls.
 */
#include "mcuload/mcuload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "mcuload/mcuload_standin.h"

namespace
{

class McuLoad : public ::testing::Test
{
  protected:
    // The table and the call record are global to the process, so each test must start and end
    // with them cleared.
    void SetUp() override { mcul_standin_reset(); }
    void TearDown() override { mcul_standin_reset(); }
    static std::string calls()
    {
        char buffer[1024];
        mcul_standin_calls(buffer, sizeof buffer);
        return buffer;
    }
};

TEST_F(McuLoad, TheLinkAnswersTheVersionCommandWithThreeBytes)
{
    mcul_standin_accessory how{1, {2, 0x13, 0x04}, 3, 0};
    mcul_standin_set(0, &how);
    int fd = mcul_open_device(0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "v", 1), 1);
    uint8_t answer[3] = {};
    size_t got = 0;
    // A stream socket may deliver the three bytes in pieces, so reading continues until all have
    // arrived.
    while (got < sizeof answer) {
        ssize_t n = read(fd, answer + got, sizeof answer - got);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(answer[0], 2);
    EXPECT_EQ(answer[1], 0x13);
    EXPECT_EQ(answer[2], 0x04);
    close(fd);
}

TEST_F(McuLoad, AnAbsentAccessoryFailsToOpenAndEveryCallIsRecorded)
{
    // The call is recorded before presence is checked, so this failed open still heads the
    // expected text below.
    EXPECT_LT(mcul_open_device(0), 0);
    mcul_standin_accessory how{1, {}, 3, 1};
    mcul_standin_set(1, &how);
    EXPECT_NE(mcul_check_firmware_from(1, "/lib/fw.bin"), 0);
    EXPECT_EQ(mcul_flash_from(1, "/lib/fw.bin"), 0);
    EXPECT_EQ(mcul_jump_to_firmware(1), 0);
    EXPECT_EQ(calls(), "mcul_open_device 0\nmcul_check_firmware_from 1 /lib/fw.bin\n"
                       "mcul_flash_from 1 /lib/fw.bin\nmcul_jump_to_firmware 1\n");
}

} // namespace
