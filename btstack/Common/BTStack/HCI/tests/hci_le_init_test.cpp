/*
 * Boots the stack against a fake controller and checks its LE stage: the commands sent, the
 * identity key kept in a file, and the random address derived with it. Scripted LE Rand answers
 * supply the key halves and then the random part of the address, so their order decides the
 * result. A recording LE host shows what the stack passes upwards. Each test body runs in a
 * process of its own, and an assertion that fails inside it leaves only that body.
 */
#include "azurn_log.h"
#include "boot_bench.h"
#include "bt_hci_init.h"
#include "fresh_process.h"
#include "le_host_recorder.h"
#include "stack_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::FakeController;
using azurn_testing::HciCommand;
using azurn_testing::Script;

constexpr char kIrk[] = "/data/azurnroot/irk.cfg";
// A first start asks for LE Rand (0x2018) three times: twice for the 16 byte key, eight bytes at a
// time, and once for the address.
const std::vector<uint16_t> kLeSteps = {0x0C6D, 0x2001, 0x2002, 0x2003, 0x2018,
                                        0x2018, 0x2018, 0x2005, 0x2014};

std::string hex(const Bytes &bytes)
{
    std::string out;
    // Two digits and the terminator that snprintf writes.
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// The LE stage of a boot against the fake, the LE host's calls recorded. The stage runs once per
// process, and the key it keeps stays on the process's board: each case boots in a process of
// its own.
class LeStartUp : public ::testing::Test
{
  protected:
    // The fake's LE Rand answers, in turn.
    void rand_answers(std::vector<Bytes> answers)
    {
        // Shared, because the script handler may be copied and must go on from the same list after
        // this function has returned.
        auto left = std::make_shared<std::vector<Bytes>>(std::move(answers));
        fake_->script(0x2018, Script::handle([left](FakeController &f, const HciCommand &) {
                          // Once the list is used up, eight bytes of 0x5A are answered. They are
                          // neither all zeros nor all ones, so the boot does not ask again.
                          Bytes r = left->empty() ? Bytes(8, 0x5A) : left->front();
                          if (!left->empty())
                              left->erase(left->begin());
                          f.complete(0x2018, 0, r);
                      }));
    }
    bool boot()
    {
        azurn_testing::clear_layer_calls();
        azurn_testing::boot(*fake_);
        // Both are needed: the reported success and the main state having reached ready.
        return azurn_testing::reported(MKNLEVT_INIT_OK) && BtHHost.mainState == BTH_MAINST_READY;
    }
    static const testing_board::BoardTree &tree() { return testing_drivers::platform_board(); }
    static Bytes irk_file()
    {
        std::ifstream in(tree().path(kIrk), std::ios::binary);
        // A file that cannot be opened gives an empty result, which then fails the comparison with
        // a key.
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static bool called(const std::string &call)
    {
        const auto calls = azurn_testing::layer_calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    std::vector<uint16_t> le_commands() const
    {
        // Starts at the first LE step, which leaves the generic part of the boot out of the
        // comparison.
        return azurn_testing::commands_from(*fake_, 0x0C6D);
    }

    std::unique_ptr<FakeController> fake_ = std::make_unique<FakeController>();
    azurn_testing::RecordingLeHost le_host_;
};

TEST_F(LeStartUp, AFirstStartMakesTheKeyAndAResolvableAddress)
{
    testing_board::in_fresh_process([this] {
        const Bytes first = {1, 2, 3, 4, 5, 6, 7, 8}, second = {9, 10, 11, 12, 13, 14, 15, 16};
        // Only the first three bytes of the last answer go into the address. 0x81 has top bits 10;
        // cleared and set to 01 they give 0x41.
        rand_answers({first, second, {0x81, 0x82, 0x83, 0, 0, 0, 0, 0}});
        ASSERT_TRUE(boot());
        EXPECT_EQ(le_commands(), kLeSteps);
        EXPECT_EQ(fake_->commands(0x0C6D).at(0).params, (Bytes{0x01, 0x00}));
        EXPECT_EQ(fake_->commands(0x2001).at(0).params, (Bytes{0x1F, 0, 0, 0, 0, 0, 0, 0}));
        // One bit for each of the 37 data channels: four full bytes are 32, and 0x1F adds the
        // other five.
        EXPECT_EQ(fake_->commands(0x2014).at(0).params, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x1F}));
        // The fake's LE buffers (27 x 8) carry LE data from now on.
        EXPECT_EQ(BtHHost.BtHHC.lePktLength, 27);
        EXPECT_EQ(BtHHost.BtHHC.leTotalPkts, 8);
        EXPECT_TRUE(azurn_testing::logged("rt_post", "27, 8"));
        // The key: both random halves, in a file for the owner only.
        Bytes key = first;
        key.insert(key.end(), second.begin(), second.end());
        EXPECT_EQ(irk_file(), key);
        struct stat st {
        };
        ASSERT_EQ(stat(tree().path(kIrk).c_str(), &st), 0);
        // The mask removes the file type bits that st_mode also holds.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(called("BLE_SM_SetIrk " + hex(key)));
        // The random part's top bits become 01; the address the Security Manager made is sent.
        EXPECT_TRUE(called("BLE_SM_ComputeRPA 418283"));
        // The address is sent with its lowest byte first, so 41:82:83:C0:00:00 goes out reversed.
        EXPECT_EQ(fake_->commands(0x2005).at(0).params,
                  (Bytes{0x00, 0x00, 0xC0, 0x83, 0x82, 0x41}));
        EXPECT_TRUE(called("BLE_GAP_SetRandomAddress 41:82:83:C0:00:00 1"));
        // A standard controller's address, read before the generic steps.
        EXPECT_TRUE(called("BLE_GAP_SetPublicAddress 66:55:44:33:22:11"));
    });
}

TEST_F(LeStartUp, AStoredKeyIsReadBack)
{
    testing_board::in_fresh_process([this] {
        const Bytes key = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                           0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
        // Written before the boot, with the full 16 bytes; a file of another size would be
        // replaced.
        tree().write(kIrk, std::string(key.begin(), key.end()));
        ASSERT_TRUE(boot());
        const auto le = le_commands();
        // One LE Rand fewer than on a first start, since the key comes from the file, which must
        // also stay as it was.
        EXPECT_EQ(std::count(le.begin(), le.end(), 0x2018), 2);
        EXPECT_TRUE(called("BLE_SM_SetIrk " + hex(key)));
        EXPECT_EQ(irk_file(), key);
    });
}

TEST_F(LeStartUp, AKeyFileOfAnotherSizeIsReplaced)
{
    testing_board::in_fresh_process([this] {
        tree().write(kIrk, "short");
        // Wider rights than the boot gives the file, so the 0600 found below shows that they were
        // tightened along with the new content.
        chmod(tree().path(kIrk).c_str(), 0644);
        rand_answers({Bytes(8, 0x11), Bytes(8, 0x22), {0x10, 0x20, 0x30, 0, 0, 0, 0, 0}});
        ASSERT_TRUE(boot());
        Bytes key(8, 0x11);
        key.insert(key.end(), 8, 0x22);
        EXPECT_EQ(irk_file(), key);
        struct stat st {
        };
        ASSERT_EQ(stat(tree().path(kIrk).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    });
}

TEST_F(LeStartUp, ARandomPartOfZerosOrOnesIsAskedAgain)
{
    testing_board::in_fresh_process([this] {
        // The first two answers form the key. The next two are refused as the random part of the
        // address, and 55 66 77 is taken, which makes five LE Rand commands. The top bits of 0x55
        // are already 01, so it stays unchanged.
        rand_answers({Bytes(8, 1),
                      Bytes(8, 2),
                      Bytes(8, 0x00),
                      Bytes(8, 0xFF),
                      {0x55, 0x66, 0x77, 0, 0, 0, 0, 0}});
        ASSERT_TRUE(boot());
        const auto le = le_commands();
        EXPECT_EQ(std::count(le.begin(), le.end(), 0x2018), 5);
        // The second refusal's line is counted as a repeat of the first.
        azurn_log_flush_repeats();
        EXPECT_EQ(azurn_testing::log_lines("BT_HCI_4_0"),
                  (std::vector<std::string>{
                      "Set random address, wrong prand format => try again",
                      "\"Set random address, wrong prand format => try again\" repeated 1 times"}));
        EXPECT_TRUE(called("BLE_SM_ComputeRPA 556677"));
    });
}

TEST_F(LeStartUp, AControllerRestartOnlyHandsThePublicAddressAgain)
{
    testing_board::in_fresh_process([this] {
        ASSERT_TRUE(boot());
        // Everything recorded during the first boot is dropped, including its success report,
        // which the check after the restart would otherwise accept.
        fake_->clear_records();
        azurn_testing::clear_layer_calls();
        azurn_testing::clear_hci_notifications();
        // The restart is called with the k7 mutex held.
        sup_k7mutex_lock();
        BtK_RebootModule(BTK_BOOT_NORMAL);
        sup_k7mutex_unlock();
        ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
        const auto after_scan = azurn_testing::commands_from(*fake_, 0x0C1A);
        // Nothing follows the scan enable write, so none of the LE steps ran a second time.
        EXPECT_EQ(after_scan, std::vector<uint16_t>{0x0C1A});
        const auto calls = azurn_testing::layer_calls();
        // One call to the LE host in all: no new key and no new random address, only the public
        // address checked next.
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::string &c) { return c.rfind("BLE_", 0) == 0; }),
                  1);
        EXPECT_TRUE(called("BLE_GAP_SetPublicAddress 66:55:44:33:22:11"));
    });
}

TEST_F(LeStartUp, AnUnwritableKeyFileEndsTheBoot)
{
    testing_board::in_fresh_process([this] {
        // A folder where the file should be: it cannot be created.
        tree().mkdir(kIrk);
        // Calls the bench's boot directly, as the fixture's own version reports whether the start
        // succeeded and this one has to fail.
        azurn_testing::boot(*fake_);
        ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR));
        EXPECT_TRUE(testing_drivers::logged_containing(
            "BT_HCI_4_0", "IRK file invalid path : /data/azurnroot/irk.cfg"));
        // The boot stops at the key: LE Rand is the last command, and no random address is set.
        EXPECT_EQ(fake_->commands().back(), 0x2018);
    });
}

} // namespace
