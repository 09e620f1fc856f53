// mireld as init starts it on the simulated board: a program of its own with the board
// preloaded, on a fresh copy of the board tree, the property daemon beside it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>

#include "board_program.h"
#include "board_tree.h"
#include "emulator.h"
#include "eventually.h"
#include "kutils/init_standin.h"
#include "kutils/sys_prop.h"
#include "private_loopback.h"

namespace
{

class SimBoardStart : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        BOARD_SKIP_UNDER_EMULATOR(testing_board::no_board_exec);
        // The LED daemon of the board listens on its fixed abstract socket.
        QXNETWORK_PRIVATE_LOOPBACK_OR_SKIP();
        std::filesystem::copy(SIM_BOARD_TREE, tree_.root(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }

    void start()
    {
        program_ = std::make_unique<sim_phone::BoardProgram>(sim_phone::BoardProgram::Paths{
            tree_.root(), PROPD_PATH, MIRELD_PATH, SIM_PRELOAD, tree_.path("/tmp/mireld.log"), {}});
        std::string error;
        ASSERT_TRUE(program_->start(error)) << error;
    }
    // Two formats of a second each, and the commands' shells under the sanitizers.
    bool reaches_working() const
    {
        return testing_board::eventually([] { return prop("mirel.state") == "WORKING"; }, 90000);
    }

    static std::string prop(const char *name)
    {
        char value[SYS_PROP_VALUE_MAX];
        sys_prop_get(name, value, "");
        return value;
    }
    bool has(const std::string &board_file, const std::string &line) const
    {
        return tree_.read(board_file).find(line + "\n") != std::string::npos;
    }

    testing_board::BoardTree tree_;
    std::unique_ptr<sim_phone::BoardProgram> program_;
};

TEST_F(SimBoardStart, ReachesWorkingAndStartsTheFlightProgramThroughInit)
{
    start();
    ASSERT_TRUE(reaches_working()) << program_->log_tail(30);
    EXPECT_TRUE(has(INIT_STANDIN_RECORD, "ctl.start=tamber-prog"));
    EXPECT_TRUE(has(INIT_STANDIN_RECORD, "ctl.start=telemexd"));
    EXPECT_EQ(prop("init.svc.tamber-prog"), "running");
    EXPECT_EQ(prop("state.media"), "ready");
    const std::string commands = "/tmp/board_commands";
    EXPECT_TRUE(has(commands, "modprobe ehci-hcd"));
    EXPECT_TRUE(
        has(commands, "mkfs.vfat -F 32 -S 512 -n Vantor_Flitter " + tree_.path("/dev/loop0")));
    EXPECT_TRUE(has(commands, "fsck.vfat -n -b -v " + tree_.path("/dev/loop1")));
    // The mount points stay folders of the tree, the debug logs are laid out on them.
    EXPECT_TRUE(tree_.exists("/data/ftp/internal_debug/debug/current/gprop"));
    EXPECT_TRUE(tree_.exists("/data/ftp/internal_debug/debug/current/manifest.xml"));
    EXPECT_EQ(std::filesystem::file_size(tree_.path("/data/usb_disk.img")), 33u * 1048576);

    int status = program_->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(has(INIT_STANDIN_RECORD, "sys.ctl=poweroff"));
}

TEST_F(SimBoardStart, WithoutTheUpdateFolderItMakesItAndStillStartsTheFlightProgram)
{
    std::filesystem::remove_all(tree_.path("/update"));
    start();
    ASSERT_TRUE(reaches_working()) << program_->log_tail(30);
    EXPECT_TRUE(has(INIT_STANDIN_RECORD, "ctl.start=tamber-prog"));
    EXPECT_EQ(prop("init.svc.tamber-prog"), "running");
    EXPECT_TRUE(std::filesystem::is_directory(tree_.path("/update")));
    int status = program_->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
