// The platform initialisation on the simulated brick's devices (hardware 5, revision 7), each
// failure by its own broken device.
#include <filesystem>

#include "Sources/Motors/hal_vkm4_pwm.h"
#include "Sources/Ultrasound/hal_ultra_snd.h"
#include "acqcon_telemetry.h"
#include "board_tree.h"
#include "fake_engine.h"
#include "hal_context.h"
#include "iddy/iddy.h"
#include "identity_testing.h"
#include "kutils/sys_prop.h"
#include "platform_threads.h"
#include "settings.h"
#include "sim_board.h"

#include <gtest/gtest.h>

namespace
{

// Gives each case its own copy of the simulated board's files and a fresh HAL. A case creates the
// devices in board when it needs them, then calls init(); with board left null there are no
// devices to open.
class PlatformInit : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        testing_drivers::clear_log();
        tree = std::make_unique<testing_board::BoardTree>();
        // Existing files are overwritten, as the BoardTree may already have created some of the
        // same names. The copy comes before idy_init, so the identity is read from the finished
        // tree.
        std::filesystem::copy(SIM_BOARD_TREE, tree->root(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        iddy_testing::forget_identity(); // a case's board is a new one
        ASSERT_EQ(idy_init(), 0);
        settings.platform = &platform;
        settings.hardware_revision = 7;
        c.settings = &settings;
        c.charger_phase = 0;
    }
    void TearDown() override { release(); }
    // One turn: the initialisation on the board as it stands.
    int init()
    {
        // Set before the call, so release() also frees what a failed initialisation had built.
        initialised = true;
        return ACQCON_Platform_Init(&hal, &options, &c);
    }
    // What the initialisation built, then the board's devices.
    void release()
    {
        // The HAL is freed while the simulated devices still exist; they go last. The flag makes a
        // second call harmless to the HAL, which matters because a case may release by itself
        // before TearDown does.
        if (initialised)
            ACQCON_Platform_Free(&hal);
        initialised = false;
        hal = HAL_context_t{};
        board.reset();
    }
    static bool logged(const char *line)
    {
        return testing_drivers::logged_containing("MRL_PLATFORM_INIT", line);
    }

    std::unique_ptr<testing_board::BoardTree> tree;
    std::unique_ptr<sim_devices::Board> board;
    SETTINGS_platform_t platform{};
    SETTINGS_context_t settings{};
    commandLine_data_t options{};
    HAL_context_t hal{};
    bool initialised = false;
    ACQCON_context_t c{};
};

TEST_F(PlatformInit, TheBrickStartsWithoutCalibrationFile)
{
    // The devices have to exist before init() opens them.
    board = std::make_unique<sim_devices::Board>();
    EXPECT_EQ(init(), ACQCON_OK);
    EXPECT_TRUE(logged("CAUTION : No factory inertial calibration file present"));
    EXPECT_TRUE(logged("Init baro MS5607"));
    EXPECT_EQ(settings.product_code, 12u); // the brick
    EXPECT_EQ(c.charger_phase, 5);
    EXPECT_EQ(c.motor_sums, ACQCON_Platform_Motor_Sums);
    EXPECT_EQ(hal.motor_present, 1);
}

TEST_F(PlatformInit, ADamagedCalibrationFileIsTakenForNone)
{
    // Five bytes, so the size check fails. The start must still succeed, with the damage reported
    // in the log only.
    tree->write("/factory/inertial_calibration.bin", "short");
    board = std::make_unique<sim_devices::Board>();
    EXPECT_EQ(init(), ACQCON_OK);
    EXPECT_TRUE(logged("CAUTION : calibration file is corrupted (wrong size or checksum) !!!"));
    EXPECT_TRUE(logged("          Do as if no calibration file were present."));
}

// No devices are created, so the failure has to come from the revision itself: 3 is refused as too
// old and 16 as unknown.
TEST_F(PlatformInit, AnUnsupportedRevisionFailsAndStillSetsTheChargerDefaults)
{
    struct Case {
        int32_t rev;
        const char *line;
    } cases[] = {{3, "This HW is too old! It is not supported anymore!"},
                 {16, "This HW is Unknown! It is not supported!"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.rev);
        testing_drivers::clear_log();
        settings.hardware_revision = k.rev;
        // Both start from values other than the expected 5 and 0, which proves that the failing
        // path wrote them.
        c.charger_phase = 0;
        c.charger_rate = 2;
        EXPECT_EQ(init(), ACQCON_ERR_INIT);
        EXPECT_TRUE(logged(k.line));
        EXPECT_EQ(c.charger_phase, 5);
        EXPECT_EQ(c.charger_rate, 0);
        EXPECT_EQ(settings.product_code, 12u) << "the product code is set all the same";
        // Clears the HAL for the second revision; TearDown would only do so after the loop.
        release();
    }
}

using Board = sim_devices::Board;

// One broken start: the revision, how the devices are broken, and the code and log line expected.
struct Failure {
    const char *name;
    int32_t rev;
    // A plain function pointer; the lambdas in the table convert to it because they capture
    // nothing.
    void (*breaks)(Board &); // null: no devices at all
    int code;
    const char *line;
};

// GoogleTest finds this by argument lookup and prints the name of a failing case instead of the
// raw bytes of the struct.
void PrintTo(const Failure &f, std::ostream *out)
{
    *out << f.name;
}

// A driver's state lives on in the process after a failed start: one case a process.
class DriverFailure : public PlatformInit, public ::testing::WithParamInterface<Failure>
{
};

TEST_P(DriverFailure, GivesItsCodeAndTheChargerDefaults)
{
    const Failure &k = GetParam();
    settings.hardware_revision = k.rev;
    if (k.breaks != nullptr) {
        board = std::make_unique<Board>();
        // The fault is planted before init(), so the first use of that request already fails.
        k.breaks(*board);
    }
    EXPECT_EQ(init(), k.code);
    EXPECT_TRUE(logged(k.line));
    EXPECT_EQ(c.charger_phase, 5);
}

// Ultrasound, battery and temperature share one device and differ only in the request that fails,
// so each row reaches its own error code. The charger row has no devices at all and is the only
// one on revision 8.
const Failure failures[] = {
    {"charger_bus", 8, nullptr, ACQCON_ERR_POWER, "HAL_smb1358_Init error"},
    {"ultrasound", 7, [](Board &b) { b.ultrasound().fail(HAL_ULTRA_SND_SET_BUFFER_SIZE, EIO); },
     ACQCON_ERR_ULTRASOUND, "HAL_RV9I_us_init error"},
    {"motors", 7, [](Board &b) { b.pwm().fail_with(PWM_MIREL_SET_RATIOS, EIO); }, ACQCON_ERR_MOTORS,
     "HAL_PXM_mirel_init error"},
    {"battery", 7, [](Board &b) { b.ultrasound().fail(HAL_ULTRA_SND_BATTERY_INIT, EIO); },
     ACQCON_ERR_VBAT, "HAL_RV9I_vbat_init error"},
    {"temperature", 7, [](Board &b) { b.ultrasound().fail(HAL_ULTRA_SND_TEMPERATURE_INIT, EIO); },
     ACQCON_ERR_TEMPERATURE, "HAL_RV9I_temperature_us_init error"},
};

INSTANTIATE_TEST_SUITE_P(Drivers, DriverFailure, ::testing::ValuesIn(failures),
                         [](const ::testing::TestParamInfo<Failure> &info) {
                             // Becomes the suffix of the test name, so the names must be unique
                             // and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(PlatformInit, ABlackboxDividerBelowOneBecomesOne)
{
    for (const char *value : {"0", "-3", "4"}) {
        SCOPED_TRACE(value);
        testing_drivers::clear_log();
        ASSERT_EQ(sys_prop_set("persist.tamber-prog.bbox_nth", value), 0);
        ACQCON_Telemetry_Init(&c);
        // "0" and "-3" are forced to 1 with a warning; "4" is kept and must log nothing.
        bool forced = value[0] != '4';
        EXPECT_EQ(c.bbox_nth, forced ? 1 : 4);
        EXPECT_EQ(testing_drivers::logged_containing("HAL_NIMBRAL",
                                                     "bbox_nth should be >= 1, forcing it to 1"),
                  forced);
    }
    // The loop sets only bbox_nth, so these two do not depend on the values tried above.
    EXPECT_EQ(c.telemetry_samples, 400);
    EXPECT_EQ(c.telemetry_enabled, 0);
}

} // namespace
