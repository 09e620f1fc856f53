/*
 * Checks reading and writing a module's configuration in a board tree of the case's own. A read
 * uses the user's file and, when there is none, first makes it from the default, so from then on
 * the user's copy decides. Failures come back as negative error numbers: -2 when a file or folder
 * is missing, -74 when the text does not parse.
 */
#include "cfg_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "board_tree.h"
#include "qlog/qlog.h"

namespace
{

constexpr const char *MODULE = "quadMod-mapping";
constexpr const char *USER = "/var/lib/config/quadMod-mapping.cfg";
constexpr const char *DEFAULT = "/etc/config/quadMod-mapping.cfg";

class CfgFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        qlog_record_clear();
        // The config folder below is left out on purpose: a first read has to create it, and the
        // failing write needs it absent.
        tree_.mkdir("/var/lib");
    }
    // One turn: a read, the value of "x" when it held one.
    int read(int *x = nullptr)
    {
        config_t config;
        const int r = cfg_read(MODULE, &config);
        if (r == 0) {
            // -1 marks a file that was read but holds no integer x.
            if (x != nullptr && config_lookup_int(&config, "x", x) != CONFIG_TRUE)
                *x = -1;
            config_destroy(&config);
        }
        return r;
    }
    testing_board::BoardTree tree_;
};

TEST_F(CfgFile, TheFirstReadCopiesTheDefaultAndLaterReadsKeepTheUserFile)
{
    tree_.mkdir("/etc/config");
    tree_.write(DEFAULT, "x = 1;\n");
    int x = 0;
    ASSERT_EQ(read(&x), 0);
    EXPECT_EQ(x, 1);
    struct stat st;
    ASSERT_EQ(stat(tree_.path(USER).c_str(), &st), 0);
    // The mask drops the file type bits; the copy must be open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(tree_.path("/var/lib/config").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // A changed default must not reach a user who already has a copy, so x stays 1.
    tree_.write(DEFAULT, "x = 2;\n");
    ASSERT_EQ(read(&x), 0);
    EXPECT_EQ(x, 1);
}

TEST_F(CfgFile, AParseErrorIsRefusedWithItsPlace)
{
    tree_.mkdir("/var/lib/config");
    tree_.write(USER, "x = 1;\ny = ;\n");
    EXPECT_EQ(read(), -74);
    // The 2 is the line number: the value is lacking on the second line of the text.
    const std::string line = "Parsing error: " + tree_.path(USER) + ": 2: syntax error";
    EXPECT_TRUE(qlog_record_logged(line.c_str()));
}

// A missing default leaves no empty user file behind, so the default is copied once it exists.
TEST_F(CfgFile, AMissingDefaultLeavesNoUserFile)
{
    EXPECT_EQ(read(), -2);
    EXPECT_TRUE(qlog_record_logged("no config file found for module quadMod-mapping"));
    EXPECT_FALSE(tree_.exists(USER));
    tree_.mkdir("/etc/config");
    tree_.write(DEFAULT, "x = 3;\n");
    int x = 0;
    ASSERT_EQ(read(&x), 0);
    EXPECT_EQ(x, 3);
}

TEST_F(CfgFile, AWriteReplacesTheUserFileWhole)
{
    tree_.mkdir("/var/lib/config");
    tree_.write(USER, "x = 1;\n");
    config_t config;
    config_init(&config);
    config_setting_t *x = config_setting_add(config_root_setting(&config), "x", CONFIG_TYPE_INT);
    config_setting_set_int(x, 7);
    ASSERT_EQ(cfg_write(MODULE, &config), 0);
    config_destroy(&config);
    EXPECT_FALSE(tree_.exists("/var/lib/config/quadMod-mapping.cfg.tmp"));
    int value = 0;
    ASSERT_EQ(read(&value), 0);
    EXPECT_EQ(value, 7);
}

TEST_F(CfgFile, AWriteWithoutTheFolderFails)
{
    config_t config;
    config_init(&config);
    // Unlike a read, a write does not create the folder.
    EXPECT_EQ(cfg_write(MODULE, &config), -2);
    config_destroy(&config);
    EXPECT_FALSE(tree_.exists(USER));
}

} // namespace
