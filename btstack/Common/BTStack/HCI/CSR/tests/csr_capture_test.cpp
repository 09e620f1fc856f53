// A whole boot of the relay's controller in a capture, read by a standard protocol analyser.
#include "azurn_hcidump.h"
#include "board_tree.h"
#include "boot_bench.h"
#include "bt_hci_csr.h"
#include "fake_controller_csr.h"
#include "platform_threads.h"

#include "ozl/sup_uart.h"

#include "run_command.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace
{

class CsrCapture : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;
};

// The capture starts once the link is open but before the boot, so the first command is already in
// it. The opcodes the fake controller received, in order of arrival, are then compared with those
// tshark decodes from the file, which checks both the dump's format and its order.
TEST_F(CsrCapture, TsharkReadsAWholeBootsCommandsInOrder)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    // One patch record: key 0x0212, a length of one word, then the value 0x1234.
    static const uint16_t patch[] = {0x0212, 1, 0x1234};
    BtHCsrInitInfo record = {};
    record.initialSpeed = SUP_UART_SPEED_115200;
    record.flags = CSR_INIT_SET_BDADDR | CSR_INIT_LOAD_PATCH | CSR_INIT_CHANGE_BAUDRATE;
    record.patchData = patch;
    record.patchSize = std::size(patch);
    record.hostSpeed = record.controllerBaudRate = 3000000;
    record.chip = CSR_CHIP_8811;
    BtH_SetInitInfo(BTH_INITINFO_CSR, &record);
    azurn_testing::FakeController fake;
    azurn_testing::FakeCsr csr(fake);
    azurn_testing::open_link(fake);
    const testing_board::BoardTree &tree = testing_drivers::platform_board();
    ASSERT_EQ(Azurn_HciDump_Start(0, "/data/azurnroot/boot.log"), 0);
    azurn_testing::boot_module();
    // The host reaches 3000000 partway through the boot; the fake controller restarts only after
    // that, and the boot then runs on to its end report.
    ASSERT_TRUE(testing_board::eventually([] { return uart_bt_get_speed() == 3000000; }, 10000));
    csr.restarted();
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    ASSERT_EQ(Azurn_HciDump_Stop(0), 0);

    std::vector<std::string> expected;
    for (uint16_t opcode : fake.commands()) {
        char text[16];
        // Four lower-case hex digits, to match tshark's text: opcode 0x0C03 becomes "0x0c03".
        snprintf(text, sizeof text, "0x%04x", opcode);
        expected.emplace_back(text);
    }
    const std::string out =
        testing_board::run_command("tshark -r '" + tree.path("/data/azurnroot/boot.log") +
                                   "' -Y bthci_cmd -T fields -e bthci_cmd.opcode 2>/dev/null");
    std::vector<std::string> read;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            read.push_back(line);
    // Two empty lists would also compare equal, so a minimum count comes first.
    EXPECT_GT(read.size(), 40u);
    EXPECT_EQ(read, expected);
}

} // namespace
