/*
 * Runs the etron-burner command against a simulated camera bridge and checks exit status, printed
 * text, EEPROM contents and registers. Tests build a synthetic image, store it in the board tree
 * and pass its path to the command, while the fake bridge holds the EEPROM and logs the requests
 * it receives. Statuses are part of what is tested: a check has one for each verdict, flashing has
 * one for each kind of failure, and a register read returns the low byte of the value.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "board_tree.h"
#include "etron/etron.h"
#include "etron_burner.h"
#include "fake_etron_bridge.h"
#include "tool_run.h"

namespace
{

using sim_devices::FakeEtronBridge;

// A synthetic image: product and version bytes at 56, a counting pattern elsewhere.
std::vector<uint8_t> image(size_t size, std::vector<uint8_t> version = {3, 1, 2, 3})
{
    // The size must be at least 60, or the four version bytes would be copied past the end. The
    // pattern repeats every 256 bytes, which matters where addresses wrap.
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<uint8_t>(i * 13 + 5);
    std::copy(version.begin(), version.end(), data.begin() + 56);
    return data;
}

class EtronBurner : public ::testing::Test
{
  protected:
    // Adds no device option: the runs without -d must reach the fake at /dev/video0 by the
    // command's own default.
    tool_testing::Run burn(const std::vector<std::string> &args)
    {
        return tool_testing::run_here(etron_burner_main, "etron-burner", args);
    }
    // Writes the image as the board file /lib/firmware/etron/test.bin; its board path.
    std::string file(const std::vector<uint8_t> &data)
    {
        tree_.write(path_, std::string(data.begin(), data.end()));
        return path_;
    }
    bool out_has(const tool_testing::Run &r, const std::string &text) const
    {
        return r.out.find(text) != std::string::npos;
    }

    testing_board::BoardTree tree_;
    FakeEtronBridge bridge_{"/dev/video0"};
    const std::string path_ = "/lib/firmware/etron/test.bin";
};

TEST_F(EtronBurner, CheckTellsHowTheEepromStandsAgainstTheFile)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> eeprom_version;
        bool differ; // one byte of the contents differs
        int status;
        const char *line;
    };
    // The bytes after the product compare from the left: 1.1.9 is older than 1.2.3 and 1.3.0 is
    // newer, whatever the last byte says. Four 0xFF bytes count as never flashed, although the
    // first of them also differs from product 3, so that verdict goes before the one about another
    // product.
    const Case cases[] = {
        {"same", {3, 1, 2, 3}, false, 0, "[etron-burner] EEPROM OK."},
        {"same version, other contents",
         {3, 1, 2, 3},
         true,
         2,
         "[etron-burner] Please reflash EEPROM to correct it."},
        {"older", {3, 1, 1, 9}, false, 3, "[etron-burner] EEPROM is older than binary file"},
        {"newer", {3, 1, 3, 0}, false, 4, "[etron-burner] EEPROM is newer than binary file"},
        {"never flashed",
         {0xFF, 0xFF, 0xFF, 0xFF},
         false,
         5,
         "[etron-burner] EEPROM seems to have never been flashed"},
        {"other product",
         {2, 1, 2, 3},
         false,
         6,
         "[etron-burner] Binary file is for an other product than the one in EEPROM !"},
    };
    std::string path = file(image(7000));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> eeprom = image(7000, c.eeprom_version);
        // Byte 3000 lies far from the version at 56, so the versions still agree and only the
        // contents can give the mismatch away.
        if (c.differ)
            eeprom[3000] ^= 1;
        bridge_.set_eeprom(eeprom);
        tool_testing::Run r = burn({"-d", "/dev/video0", "-C", path});
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(out_has(r, c.line)) << r.out;
        // The versions are printed only when they disagree; statuses 0 and 2 both mean equal
        // versions.
        EXPECT_EQ(out_has(r, "[etron-burner] Binary file version : 03.01.02.03"),
                  c.status != 0 && c.status != 2)
            << r.out;
    }
    bridge_.fail_with(EIO);
    tool_testing::Run r = burn({"-C", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(out_has(r, "[etron-burner] Unable to open device:")) << r.out;
}

TEST_F(EtronBurner, ImagesMustFitTheBufferAndHoldAVersion)
{
    struct Case {
        size_t size;
        int status;
        const char *line;
    };
    // 8192 bytes is the largest image accepted and 8193 the first refused. At the other end, 60 is
    // the smallest size image() can build.
    for (Case c : {Case{7000, 0, "  Version: 03.01.02.03"}, Case{8192, 0, "Binary File OK"},
                   Case{8193, 1, "Buffer too small"}, Case{9000, 1, "Buffer too small"},
                   Case{60, 1, "Binary too small. Cannot read the version number."}}) {
        SCOPED_TRACE(c.size);
        tool_testing::Run r = burn({"-c", file(image(c.size))});
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(out_has(r, c.line)) << r.out;
    }
    tool_testing::Run r = burn({"-c", "/lib/firmware/etron/missing.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(out_has(r, "Failed to open /lib/firmware/etron/missing.bin")) << r.out;
}

TEST_F(EtronBurner, FlashErasesProgramsWritesTheHeaderLastAndVerifies)
{
    // The old contents are of product 2 and fill the whole part. Flashing does not refuse another
    // product, which only the check reports, and the old bytes past the end of the new file must
    // disappear.
    bridge_.set_eeprom(image(8192, {2, 0, 0, 0}));
    std::vector<uint8_t> data = image(7000);
    tool_testing::Run r = burn({"-f", file(data)});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(out_has(r, "Binary File Version: 03.01.02.03")) << r.out;
    EXPECT_TRUE(out_has(r, "Erasing EEPROM... Ok\nProgramming EEPROM content (skip header)... Ok\n"
                           "Programming EEPROM header... Ok\nVerifying EEPROM... Ok\n"))
        << r.out;
    std::vector<uint8_t> expected = data;
    // The file covers 7000 bytes; the remaining 1192 must read as erased.
    expected.resize(8192, 0xFF);
    EXPECT_EQ(bridge_.eeprom(), expected);

    // The order on the wire: the erase reaches the end first, the header is the last write,
    // then everything is read back.
    int last_write_offset = -1, writes_after_reads = 0;
    bool reading = false, erased_to_end = false;
    for (const auto &req : bridge_.requests()) {
        // Register requests, such as those for the EEPROM clock, come in between and say nothing
        // about the order of EEPROM accesses.
        if (req.selector != ETRON_XU_EEPROM)
            continue;
        // These requests carry a 16-bit address, high byte first, then the count, and for a write
        // the data from byte 5 on.
        int offset = req.data[2] << 8 | req.data[3];
        if (!req.set) {
            reading = true;
            continue;
        }
        // Stays 0 only if verification starts after the last write, header included.
        writes_after_reads += reading ? 1 : 0;
        // The file ends at 7000, so its contents never reach 8192: a write of 0xFF that ends
        // there, such as 32 bytes at 8160, belongs to the erase.
        if (offset + req.data[4] == 8192 && req.data[5] == 0xFF)
            erased_to_end = true;
        last_write_offset = offset;
    }
    EXPECT_TRUE(erased_to_end);
    // Offset 0 shows that the header goes out last and in a single request. A run cut short before
    // that leaves the start of the part erased.
    EXPECT_EQ(last_write_offset, 0);
    EXPECT_EQ(writes_after_reads, 0);
}

TEST_F(EtronBurner, FlashFailuresHaveTheirOwnStatus)
{
    // A part half the size wraps its writes: what is read back is not the file.
    bridge_.set_eeprom_geometry(4096, 32);
    // The image pattern repeats every 256 bytes, so file bytes 4096 apart are equal except around
    // the version: byte 56 is 3 while byte 4152 is 0xDD. Both land on the same cell of the small
    // part, so one of them must read back wrong. Without the version bytes the wrap could go
    // unnoticed within the file.
    tool_testing::Run r = burn({"-f", file(image(5000))});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(out_has(r, "Verifying EEPROM... Failed: Data mismatch")) << r.out;

    bridge_.set_eeprom_geometry(8192, 32);
    // One busy answer is enough, since the erase gives up on it and does not try again. The part
    // has its full size back, so the wrap cannot be the cause.
    bridge_.busy_answers(1);
    r = burn({"-f", path_});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(out_has(r, "Erasing EEPROM... Failed: Device or resource busy")) << r.out;

    // Status 1 stands for a file that cannot be read, 2 for a device that cannot be opened or
    // erased, and 3 for a failed verification.
    r = burn({"-f", "/lib/firmware/etron/missing.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(out_has(r, "Could not read input EEPROM file (code -1).")) << r.out;

    r = burn({"-d", "/dev/video9", "-f", path_});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(out_has(r, "Accessing device </dev/video9>")) << r.out;
    EXPECT_TRUE(out_has(r, "Failed to open device: No such file or directory")) << r.out;
}

TEST_F(EtronBurner, DumpAndErase)
{
    std::vector<uint8_t> content = image(8192);
    bridge_.set_eeprom(content);
    // The whole part is dumped, whatever the length of the image in it.
    tool_testing::Run r = burn({"-D", "/tmp/dump.bin"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(out_has(r, "8192 bytes dumped to /tmp/dump.bin.")) << r.out;
    EXPECT_EQ(tree_.read("/tmp/dump.bin"), std::string(content.begin(), content.end()));

    r = burn({"-e"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(out_has(r, "Erasing EEPROM... Ok")) << r.out;
    EXPECT_EQ(bridge_.eeprom(), std::vector<uint8_t>(8192, 0xFF));

    r = burn({"-D", "/no/such/folder/dump.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(out_has(r, "Unable to open output file /no/such/folder/dump.bin")) << r.out;
}

TEST_F(EtronBurner, RegistersAreReadWrittenAndSwitched)
{
    // A read returns the value itself as the exit status, so a status other than 0 is no failure
    // here.
    tool_testing::Run r = burn({"-r", "-p", "0x42"});
    EXPECT_EQ(r.status, FakeEtronBridge::default_divider);
    EXPECT_TRUE(out_has(r, "Register (0x42) = 0x10")) << r.out;

    // -m addresses the firmware registers and -p the hardware ones, which are separate sets; reg()
    // tells them apart by its second argument.
    r = burn({"-w", "-m", "0x30", "-v", "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bridge_.reg(0x30, true), 5);
    EXPECT_TRUE(out_has(r, "Wrote register (0x30) <= 0x05")) << r.out;

    bridge_.set_register(0x18, 0x81, false);
    // -s inverts the bit: bit 3 of 0x81 is clear, so the result is 0x89. Further down, bit 15 of
    // 0xBEEF is set, so it becomes 0x3EEF.
    r = burn({"-s", "-p", "0x18", "-b", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bridge_.reg(0x18, false), 0x89);

    bridge_.set_sensor_register(0x3C, 0x3012, 0xBEEF);
    r = burn({"-r", "-S", "0x3C", "-a", "0x3012", "-A", "2", "-V", "2"});
    // The status has room for the low byte only; the full 16-bit value is in the text.
    EXPECT_EQ(r.status, 0xEF);
    EXPECT_TRUE(out_has(r, "Register (0x003C, 0x3012) = 0xBEEF")) << r.out;
    r = burn({"-s", "-S", "0x3C", "-a", "0x3012", "-A", "2", "-V", "2", "-b", "15"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bridge_.sensor_register(0x3C, 0x3012), 0x3EEF);

    r = burn({"-r", "-S", "0x21", "-a", "0x12", "-A", "1", "-V", "1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(out_has(r, "Failed to read register (0x0021, 0x0012)")) << r.out;
}

TEST_F(EtronBurner, IncompleteRegisterCommandsAreRefusedBeforeAnyAccess)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *line;
    };
    // Each of the first seven cases lacks one option its command needs and ends with 1. The last
    // two are complete but give a size other than 1 or 2, which ends with 255. Any sensor option
    // makes the command a sensor access, so -a without -S asks for the sensor ID.
    const Case cases[] = {
        {{"-r"}, 1, "Port number is missing."},
        {{"-w", "-p", "0x18"}, 1, "Value is missing"},
        {{"-s", "-m", "0x10"}, 1, "Bit number is missing"},
        {{"-r", "-a", "0x12", "-A", "1", "-V", "1"}, 1, "Sensor ID is missing"},
        {{"-r", "-S", "0x3C", "-A", "1", "-V", "1"}, 1, "Register address is missing"},
        {{"-r", "-S", "0x3C", "-a", "1", "-V", "1"}, 1, "Address size is missing"},
        {{"-r", "-S", "0x3C", "-a", "1", "-A", "1"}, 1, "Register size is missing"},
        {{"-r", "-S", "0x3C", "-a", "1", "-A", "3", "-V", "1"},
         255,
         "Adress size shall be 1 or 2 (size=3)"},
        {{"-r", "-S", "0x3C", "-a", "1", "-A", "1", "-V", "0"},
         255,
         "Value size shall be 1 or 2 (size=0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        tool_testing::Run r = burn(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(out_has(r, c.line)) << r.out;
    }
    // Opening a bridge already reads its version registers, so an empty log means the device was
    // not even opened.
    EXPECT_TRUE(bridge_.requests().empty());
}

} // namespace
