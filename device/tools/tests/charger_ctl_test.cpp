/*
 * Runs the charger tool's input, dump and reset commands against a simulated charger chip on a
 * fake I2C bus. SetUp writes the board's identity properties, attaches the chip and replaces the
 * tool's sleep with a recorder. A test then loads the chip's registers with a kind of power
 * source, runs one command, and checks the registers written back, the published properties, the
 * printed rate and the pauses asked for. The identity is forgotten before each test, because the
 * settings the tool applies depend on the board and its serial.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board_tree.h"
#include "charger_ctl.h"
#include "fake_charger.h"
#include "fake_i2c.h"
#include "identity_testing.h"
#include "tool_run.h"

namespace
{

using sim_devices::FakeCharger;

std::vector<unsigned> pauses;

void record_pause(unsigned ms)
{
    pauses.push_back(ms);
}

// The chip is held by a shared pointer, so a test can still read and change its registers after
// handing it to the bus, or detach it and attach it again.
class ChargerCtl : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Each case's board is a new one: the tool decides the identity it stands on.
        iddy_testing::forget_identity();
        board("mirelnexavkm4board", "PI431845AR5O204891");
        bus_.attach(FakeCharger::address, charger_);
        // The vector is shared by the whole file and would still hold the pauses of the test
        // before.
        pauses.clear();
        charger_ctl_sleep_ms = record_pause;
    }
    // A test may call this again to replace SetUp's board, as long as it does so before its first
    // run, when the tool settles the identity.
    void board(const char *hardware, const char *serial)
    {
        tree_.write("/data/properties/ro.hardware", hardware);
        tree_.write("/data/properties/ro.nexatype", "brick");
        tree_.write("/data/properties/ro.serialnumber", serial);
    }
    // A source: type register, detail register, current-limit code, charge phase (bits 2..1).
    void source(uint8_t type, uint8_t detail, uint8_t code, int phase)
    {
        charger_->regs[FakeCharger::source_type] = type;
        charger_->regs[FakeCharger::source_detail] = detail;
        charger_->regs[0x46] = code;
        // Phase 1 becomes 0x02 and phase 3 becomes 0x06.
        charger_->regs[0x4A] = static_cast<uint8_t>(phase << 1);
        charger_->regs[FakeCharger::aicl_status] = 0x10;
    }
    tool_testing::Run run(const char *command)
    {
        return tool_testing::run_here(charger_ctl_main, "charger-ctl", {command});
    }
    std::string prop(const std::string &name) const
    {
        // A property that was never written and one that is empty both come back as "".
        std::string path = "/data/properties/" + name;
        return tree_.exists(path) ? tree_.read(path) : "";
    }
    static bool has(const std::string &text, const std::string &part)
    {
        return text.find(part) != std::string::npos;
    }

    testing_board::BoardTree tree_;
    testing_drivers::FakeI2cBus bus_{"/dev/i2c-0"};
    std::shared_ptr<FakeCharger> charger_ = std::make_shared<FakeCharger>();
};

TEST_F(ChargerCtl, ADedicatedChargerGetsTheCodeItsSearchFound)
{
    // The search result 12 lies below the maximum of 17 seen in the tests below, so it is applied
    // unchanged.
    source(0x00, 0x00, 12, 1);
    tool_testing::Run r = run("input");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "moderate\n");
    EXPECT_EQ(charger_->regs[0x0C], 12);
    EXPECT_EQ(charger_->regs[0x0D] & 0x04, 0);
    EXPECT_EQ(prop("persist.charger.intensity"), "12");
    EXPECT_EQ(prop("persist.charger.rate"), "moderate");
    // The product's settings and the table went in while writes were enabled, and they are
    // off again at the end.
    EXPECT_EQ(charger_->regs[0x03], 0xE0);
    EXPECT_EQ(charger_->regs[0x1B], 0x12);
    EXPECT_EQ(charger_->regs[0x1C], 0x91);
    EXPECT_EQ(charger_->regs[0x1E], 0xA3);
    EXPECT_EQ(charger_->regs[0x14], 0xD2);
    EXPECT_EQ(charger_->regs[FakeCharger::write_enable], 0x00);
    EXPECT_TRUE(has(r.err, "Apply Mirel NEXA mass prod parameters")) << r.err;
    // A single wait: the search was already finished when the tool first looked, so the extra
    // second is not spent.
    EXPECT_EQ(pauses, (std::vector<unsigned>{3000}));
}

TEST_F(ChargerCtl, SourcesGiveTheirCodesAndRates)
{
    struct Case {
        const char *name;
        uint8_t type, code;
        int phase;
        int applied;
        const char *rate;
    };
    // A type 0x00 source takes the searched code up to a maximum, so 20 becomes 17. The two ports
    // have a search code of 0 and still get 4 and 16, so their limits come from the source type.
    // The charging port is published even in phase 3, unlike the type 0x00 charger in the next
    // test.
    const Case cases[] = {
        {"limited", 0x00, 20, 1, 17, "fast"},
        {"standard port", 0x10, 0, 1, 4, "slow"},
        {"charging port", 0x80, 0, 3, 16, "moderate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one chip and one tree. Their codes and rates all differ, so a value left
        // by the case before cannot pass for the new one.
        source(c.type, 0x00, c.code, c.phase);
        tool_testing::Run r = run("input");
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(c.rate) + "\n");
        EXPECT_EQ(charger_->regs[0x0C], c.applied);
        EXPECT_EQ(prop("persist.charger.intensity"), std::to_string(c.applied));
        EXPECT_EQ(prop("persist.charger.rate"), c.rate);
    }
}

TEST_F(ChargerCtl, AConstantVoltagePhaseOnAnOtherChargerPublishesNothing)
{
    // Same source as in the first test except for phase 3: the limit still reaches the chip and
    // the rate is still printed, but neither property is written.
    source(0x00, 0x00, 12, 3);
    tool_testing::Run r = run("input");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "moderate\n");
    EXPECT_EQ(charger_->regs[0x0C], 12);
    EXPECT_EQ(prop("persist.charger.intensity"), "");
    EXPECT_EQ(prop("persist.charger.rate"), "");
    EXPECT_TRUE(has(r.err, "CV phase and other charger type => No update of charger datas"))
        << r.err;
}

TEST_F(ChargerCtl, TheCurrentSearchGetsOneMoreSecond)
{
    source(0x00, 0x00, 10, 1);
    // One unfinished look at the search costs one more wait of 1000 ms, after which the result is
    // taken.
    charger_->aicl_pending_reads(1);
    tool_testing::Run r = run("input");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "moderate\n");
    EXPECT_EQ(pauses, (std::vector<unsigned>{3000, 1000}));

    // With two unfinished looks the tool gives up after its second one and prints no rate.
    charger_->aicl_pending_reads(2);
    r = run("input");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "AICL is still not finished, exiting")) << r.err;
    EXPECT_TRUE(has(r.err, "could not complete command 'input'")) << r.err;
}

TEST_F(ChargerCtl, ASlowInsertionIsDetectedAgain)
{
    struct Case {
        const char *name;
        bool floating;
        int cmd_il;
        const char *line;
    };
    // The floating case has to come first, since redetect_as changes the shared chip and nothing
    // here undoes it.
    for (Case c : {Case{"floating", true, 0x05, "fake SDP : floating charger"},
                   Case{"dedicated", false, 0x00, "SDP or CDP: charging with APSD result"}}) {
        SCOPED_TRACE(c.name);
        // Type 0x10 with detail 0x00 is the plain standard port of the test above. The detail 0x80
        // is what makes the tool run the detection again.
        source(0x10, 0x80, 0, 1);
        // The upper half of this register must survive while the lower bits are replaced: 0xA2
        // becomes 0xA5 for the floating charger and 0xA0 for the dedicated one.
        charger_->regs[0x41] = 0xA2;
        if (!c.floating)
            charger_->redetect_as(0x00, 0x00);
        pauses.clear();
        tool_testing::Run r = run("input");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(has(r.err, c.line)) << r.err;
        EXPECT_EQ(charger_->regs[0x41], 0xA0 | c.cmd_il);
        EXPECT_EQ(charger_->regs[0x11] & 0x01, 1);
        // Works out to 17: the top bit of 0x1F is clear, so nothing of the table's value is left
        // in the sum.
        EXPECT_EQ(charger_->regs[0x0C], (0x1F & 0x80) | 17); // the table's 0x1F, then the maximum
        EXPECT_EQ(pauses, (std::vector<unsigned>{3000, 20, 1000}));
    }
}

TEST_F(ChargerCtl, DumpWithoutTheChipPrintsUnknownRows)
{
    // Detaches the chip, so the register reads fail. The dump still ends with status 0 and reports
    // the failures as placeholders and a count.
    bus_.attach(FakeCharger::address, nullptr);
    tool_testing::Run r = run("dump");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.err, "register dump 0x40: ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??"))
        << r.err;
    EXPECT_TRUE(has(r.err, "80 I2C errors occured when executing command 'dump'")) << r.err;

    bus_.attach(FakeCharger::address, charger_);
    charger_->regs[0x12] = 0xAB;
    r = run("dump");
    // Register 0x12 is the third byte of the row that starts at 0x10.
    EXPECT_TRUE(has(r.err, "register dump 0x10: 00 00 ab 00")) << r.err;
    // The error count starts again with each run, and nothing is printed when it stays at zero.
    EXPECT_FALSE(has(r.err, "I2C errors")) << r.err;
}

TEST_F(ChargerCtl, ResetRaisesTheLimitAndClearsTheCommand)
{
    charger_->regs[0x0C] = 0x40;
    charger_->regs[0x0D] = 0x00;
    charger_->regs[0x41] = 0x07;
    ASSERT_EQ(run("reset").status, 0);
    // 0x40 with its low five bits all set gives 0x5F, so the bit above them is kept.
    EXPECT_EQ(charger_->regs[0x0C], 0x5F);
    // This is the bit that an input run leaves clear.
    EXPECT_EQ(charger_->regs[0x0D], 0x04);
    EXPECT_EQ(charger_->regs[0x41], 0x00);
    EXPECT_EQ(charger_->regs[FakeCharger::write_enable], 0x00);
}

// Adds nothing to its base. It gives the tests on other boards a suite name of their own while
// keeping the same SetUp and helpers.
class ChargerCtlPrototype : public ChargerCtl
{
};

TEST_F(ChargerCtlPrototype, APrototypeSerialTakesThePrototypeSettings)
{
    // Differs from SetUp's serial just in the ninth and tenth characters, D1 for XY. With the same
    // source as the first test, the other values in 0x03, 0x1B and 0x1C come from the serial
    // alone.
    board("mirelnexavkm4board", "PIC303B5D1B09606F4");
    source(0x00, 0x00, 12, 1);
    tool_testing::Run r = run("input");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.err, "Apply Mirel NEXA prototypes parameters")) << r.err;
    EXPECT_EQ(charger_->regs[0x03], 0xD0);
    EXPECT_EQ(charger_->regs[0x1B], 0x88);
    EXPECT_EQ(charger_->regs[0x1C], 0x9E);
}

TEST_F(ChargerCtlPrototype, TheFirstNexaHasItsOwnMaximumAndAnUnreadableSerialIsMassProduction)
{
    // On this board code 20 is cut to 18 where the other one stops at 17. The serial "short"
    // cannot be used, and the tool then goes on with the mass production settings.
    board("hopsternexavkm4board", "short");
    source(0x00, 0x00, 20, 1);
    tool_testing::Run r = run("input");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "fast\n");
    EXPECT_EQ(charger_->regs[0x0C], 18);
    EXPECT_TRUE(has(r.err, "No correct serial found")) << r.err;
    EXPECT_TRUE(has(r.err, "Apply ZJ NEXA mass prod parameters")) << r.err;
    EXPECT_EQ(charger_->regs[0x1C], 0x92);
}

} // namespace
