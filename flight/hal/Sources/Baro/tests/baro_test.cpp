/*
 * Tests two barometer drivers against simulated devices, and the compensation arithmetic on its
 * own. The Ms5607 fixture puts a fake chip with a valid PROM on a fake I2C bus, and the Lps22hb
 * fixture pushes input events into a fake device. The thread tests register a sensor, start and
 * resume it, then poll copied samples or the log, since publishing happens on another thread. A
 * copied sample's status bits tell whether a value is new, so the order of copies matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "fake_i2c.h"
#include "fake_input.h"
#include "fake_ms5607.h"
#include "Sources/Baro/hal_lps22hb.h"
#include "Sources/Baro/hal_ms5607.h"
#include "tests/hal_test_env.h"

namespace
{

using sim_devices::FakeInput;
using sim_devices::FakeMs5607;
using testing_drivers::FakeI2cBus;

// Same numbers as HAL_ms5607_typical_coefficients, repeated so that a change to that table does
// not shift the expected results.
const int64_t typical[6] = {46372, 43981, 29059, 27842, 31553, 28165};

struct CompensationCase {
    const char *what;
    uint32_t d1, d2;
    int64_t dT, temp, off, sens, p;
};

TEST(Ms5607Compensation, FirstAndSecondOrderInIntegers)
{
    // One case for each path: no correction at exactly 2000, the cold correction alone, and the
    // cold plus very cold ones. In the last, dT = -2077568 gives a first-order -4976, below -1500,
    // and t2 = 2009 brings it to -6985.
    const CompensationCase cases[] = {
        {"datasheet example, 20 degrees", 6465444, 8077636, 68, 2000, 5764707214, 3039050829,
         110002},
        {"below 20 degrees", 6465444, 7500000, -577568, -95, 5499068778, 2900386719, 105063},
        {"below -15 degrees", 6465444, 6000000, -2077568, -6985, 4494098292, 2373389003, 86150},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HAL_ms5607_values_t v;
        HAL_ms5607_compensate(typical, c.d1, c.d2, &v);
        EXPECT_EQ(v.dT, c.dT);
        EXPECT_EQ(v.temp, c.temp);
        EXPECT_EQ(v.off, c.off);
        EXPECT_EQ(v.sens, c.sens);
        EXPECT_EQ(v.p, c.p);
    }
}

// Fixture with one fake chip at address 0x77. Sensors still counted in nb_thread_sensors are
// released in TearDown, so a test that releases its own must set the count to 0.
class Ms5607 : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        chip->prom = {0x0000, 46372, 43981, 29059, 27842, 31553, 28165, 0x0000};
        uint32_t words[8];
        for (int i = 0; i < 8; i++)
            words[i] = chip->prom[i];
        // The CRC is computed while word 7 is still zero and then put in its low nibble, where the
        // check looks for it.
        chip->prom[7] |= static_cast<uint16_t>(HAL_ms5607_crc4(words));
        bus.attach(0x77, chip);
        hal->acquisition_frequency = 200;
    }
    void TearDown() override
    {
        for (uint8_t i = 0; i < hal->nb_thread_sensors; i++) {
            HAL_thread_sensor_t *s = &hal->thread_sensor_tab[i];
            // A sensor that was registered but never resumed is resumed first, so that its thread
            // can run and end when the release asks for it.
            if (!s->resumed)
                HAL_thread_sensor_resume(s);
            HAL_thread_sensor_free(s);
            HAL_i2c_msg_close(&s->bus);
        }
    }

    // Registers the sensor at 150 Hz and returns the first table entry, so it suits a context that
    // has no sensor yet.
    HAL_thread_sensor_t *registered()
    {
        EXPECT_EQ(
            HAL_thread_ms5607(hal.get(), "/dev/i2c-0", 0x77, 150, 2, 2, 6, 14000, "Thread_baro"),
            0);
        return &hal->thread_sensor_tab[0];
    }

    /* Copies samples until one carries a new pressure. */
    bool sample_with_pressure(HAL_thread_sensor_t *s, HAL_acquisition_t *sample)
    {
        // Gives up after 300 tries 5 ms apart, about 1.5 s. The sample is zeroed before each copy
        // so that an old status bit cannot end the loop.
        for (int i = 0; i < 300; i++) {
            *sample = {};
            HAL_thread_sensor_get_data_acquisition(s, sample);
            if (sample->status & HAL_STATUS_BARO_PRESSURE)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    FakeI2cBus bus{"/dev/i2c-0"};
    std::shared_ptr<FakeMs5607> chip = std::make_shared<FakeMs5607>();
    std::unique_ptr<HAL_context_t> hal{new HAL_context_t{}};
};

TEST_F(Ms5607, PromCheckAcceptsItsCrcAndRefusesAnyOther)
{
    uint32_t prom[8] = {};
    EXPECT_EQ(HAL_ms5607_check(0, nullptr, prom, 0x77, "/dev/i2c-0"), 0);
    EXPECT_EQ(prom[1], 46372u);
    EXPECT_EQ(chip->resets.load(), 1);
    // Flips one bit of the stored CRC. The computed value does not depend on that byte, so the two
    // must differ.
    chip->prom[7] ^= 0x1;
    EXPECT_EQ(HAL_ms5607_check(0, nullptr, prom, 0x77, "/dev/i2c-0"), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "ms5607_check: ERROR; wrong crc"));
    // The fake bus stands only at /dev/i2c-0, so this call fails on opening the path.
    EXPECT_EQ(HAL_ms5607_check(0, nullptr, prom, 0x77, "/dev/i2c-9"), -1);
}

TEST_F(Ms5607, CorruptedPromFallsBackToTypicalCoefficients)
{
    chip->prom[2] = 1234; /* the CRC no longer matches */
    HAL_thread_sensor_t *s = registered();
    ASSERT_EQ(HAL_thread_sensor_start(s), 0);
    EXPECT_TRUE(hal_test::logged("libHAL", "prom value from ms5607 are corupted"));
    // C2 sits at index 1: the typical 43981 must be there, not the 1234 read from the chip.
    EXPECT_EQ(reinterpret_cast<double *>(s->buffer2.data)[1], 43981.0);
    // 1000000 / 150 in whole microseconds, rounded down.
    EXPECT_EQ(s->period, 6666);
    EXPECT_EQ(s->buffer4.data[0], 0x54);
    EXPECT_EQ(s->buffer4.data[1], 0x44);
}

TEST_F(Ms5607, ThreadPublishesEachValueAsNewInExactlyOneSample)
{
    // These counts are the 20 degree case of the compensation table: p = 110002 and temp = 2000,
    // published as 20.0 degrees.
    chip->d1 = 6465444;
    chip->d2 = 8077636;
    HAL_thread_sensor_t *s = registered();
    ASSERT_EQ(HAL_thread_sensor_start(s), 0);
    ASSERT_EQ(HAL_thread_sensor_resume(s), 0);
    HAL_acquisition_t sample{};
    ASSERT_TRUE(sample_with_pressure(s, &sample));
    EXPECT_FLOAT_EQ(sample.HAL_pressure_SI.pressure, 110002.0f);
    EXPECT_DOUBLE_EQ(sample.baro_temperature, 20.0);
    EXPECT_TRUE(sample.status & HAL_STATUS_BARO_TEMPERATURE);
    HAL_acquisition_t next{};
    // Both bits are set beforehand, so finding them clear proves that the copy removes them when
    // nothing is new, while the last pressure is still delivered.
    next.status = HAL_STATUS_BARO_PRESSURE | HAL_STATUS_BARO_TEMPERATURE;
    HAL_thread_sensor_get_data_acquisition(s, &next);
    EXPECT_FLOAT_EQ(next.HAL_pressure_SI.pressure, 110002.0f);
    EXPECT_EQ(next.status & (HAL_STATUS_BARO_PRESSURE | HAL_STATUS_BARO_TEMPERATURE), 0);
    /* The thread ends on request and the release returns. */
    HAL_thread_sensor_free(s);
    HAL_i2c_msg_close(&s->bus);
    // Keeps TearDown from releasing the same sensor a second time.
    hal->nb_thread_sensors = 0;
}

TEST_F(Ms5607, InconsistentReadingPublishesZerosWithFlagsClear)
{
    chip->d1 = 6465444;
    // The very cold case of the compensation table, whose temp of -6985 the driver rejects.
    chip->d2 = 6000000; /* -69.85 degrees */
    HAL_thread_sensor_t *s = registered();
    ASSERT_EQ(HAL_thread_sensor_start(s), 0);
    ASSERT_EQ(HAL_thread_sensor_resume(s), 0);
    // Waits for the log line, because a rejected reading raises no status bit to poll for.
    for (int i = 0; i < 300 && !hal_test::logged("libHAL", "inconsistent value T : -6985"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(hal_test::logged("libHAL", "inconsistent value T : -6985"));
    HAL_acquisition_t sample{};
    HAL_thread_sensor_get_data_acquisition(s, &sample);
    EXPECT_EQ(sample.HAL_pressure_SI.pressure, 0.0f);
    EXPECT_EQ(sample.status & (HAL_STATUS_BARO_PRESSURE | HAL_STATUS_BARO_TEMPERATURE), 0);
}

TEST_F(Ms5607, RegistrationRefusedWhenFourThreadSensorsExist)
{
    // Only the count is raised; the table entries behind it were never set up.
    hal->nb_thread_sensors = HAL_BARO_MAX_THREAD_SENSORS;
    EXPECT_EQ(HAL_thread_ms5607(hal.get(), "/dev/i2c-0", 0x77, 150, 2, 2, 6, 14000, "Thread_baro"),
              -EINTR);
    EXPECT_EQ(hal->nb_thread_sensors, HAL_BARO_MAX_THREAD_SENSORS);
    EXPECT_TRUE(hal_test::logged("libHAL", "realloc error on libhal"));
    // Makes room for the next registration, and keeps TearDown away from entries that hold no
    // sensor.
    hal->nb_thread_sensors = 0;
    EXPECT_EQ(HAL_thread_ms5607(hal.get(), "/dev/i2c-7", 0x77, 150, 2, 2, 6, 14000, "Thread_baro"),
              -6);
    EXPECT_EQ(hal->nb_thread_sensors, 0);
}

// Fixture with a fake input device in place of an I2C chip. It has no TearDown, so each test
// releases its own sensor.
class Lps22hb : public ::testing::Test
{
  protected:
    void SetUp() override { hal_test::platform(); }

    /* Waits for the thread to take every pushed event. */
    void settle()
    {
        for (int i = 0; i < 200 && !events.drained(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // An event can be taken from the queue but not yet published, so allow a little more time
        // after the queue is empty.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Each copy uses up the new-value bits, so a later copy shows only what was published in
    // between.
    HAL_acquisition_t copy(HAL_thread_sensor_t *s)
    {
        HAL_acquisition_t sample{};
        HAL_thread_sensor_get_data_acquisition(s, &sample);
        return sample;
    }

    FakeInput events{"/dev/input/baro_event"};
    std::unique_ptr<HAL_context_t> hal{new HAL_context_t{}};
};

TEST_F(Lps22hb, EventsArePublishedWithinTheirRanges)
{
    ASSERT_EQ(HAL_thread_lps22hb(hal.get(), 6, 14000, "Thread_baro"), 0);
    HAL_thread_sensor_t *s = &hal->thread_sensor_tab[0];
    ASSERT_EQ(HAL_thread_sensor_start(s), 0);
    ASSERT_EQ(HAL_thread_sensor_resume(s), 0);

    // The driver's raw pressure has 4096 counts per hPa, and its temperature is in hundredths of a
    // degree: 2512 is 25.12.
    events.push(EV_ABS, HAL_LPS22HB_CODE_PRESSURE, 1000 * 4096); /* 1000 hPa */
    events.push(EV_ABS, HAL_LPS22HB_CODE_TEMPERATURE, 2512);
    settle();
    HAL_acquisition_t sample = copy(s);
    EXPECT_FLOAT_EQ(sample.HAL_pressure_SI.pressure, 100000.0f);
    EXPECT_TRUE(sample.status & HAL_STATUS_BARO_PRESSURE);
    EXPECT_NEAR(sample.baro_temperature, 25.12, 1e-5);
    EXPECT_TRUE(sample.status & HAL_STATUS_BARO_TEMPERATURE);

    // The first three are refused for their value, the last two for their type or code. Those two
    // carry 900 hPa, so accepting one would show as 90000 Pa instead of 100000.
    const struct {
        uint16_t type, code;
        int32_t value;
    } ignored[] = {
        {EV_ABS, HAL_LPS22HB_CODE_PRESSURE, 0},
        {EV_ABS, HAL_LPS22HB_CODE_PRESSURE, 100 * 4096}, /* 100 hPa: not plausible */
        {EV_ABS, HAL_LPS22HB_CODE_TEMPERATURE, 9000},
        {EV_REL, HAL_LPS22HB_CODE_PRESSURE, 900 * 4096},
        {EV_ABS, 0x01, 900 * 4096},
    };
    for (const auto &e : ignored)
        events.push(e.type, e.code, e.value);
    settle();
    sample = copy(s);
    EXPECT_FLOAT_EQ(sample.HAL_pressure_SI.pressure, 100000.0f);
    EXPECT_NEAR(sample.baro_temperature, 25.12, 1e-5);
    // The earlier copy used up the bits, so a set bit here would mean that one of the refused
    // events was published.
    EXPECT_EQ(sample.status & (HAL_STATUS_BARO_PRESSURE | HAL_STATUS_BARO_TEMPERATURE), 0);
    EXPECT_TRUE(hal_test::logged("hal_lps22hb", "pressure == 0"));
    EXPECT_TRUE(hal_test::logged("hal_lps22hb", "inconsistent value P"));
    EXPECT_TRUE(hal_test::logged("hal_lps22hb", "inconsistent value T"));
    HAL_thread_sensor_free(s);
}

TEST_F(Lps22hb, StopEndsTheThreadWhileTheSensorIsSilent)
{
    ASSERT_EQ(HAL_thread_lps22hb(hal.get(), 6, 14000, "Thread_baro"), 0);
    HAL_thread_sensor_t *s = &hal->thread_sensor_tab[0];
    ASSERT_EQ(HAL_thread_sensor_resume(s), 0);
    // Gives the thread time to reach its wait for input. No event is ever pushed, so only the stop
    // request can end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto start = std::chrono::steady_clock::now();
    HAL_thread_sensor_free(s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The thread's end must also leave the input device closed.
    EXPECT_EQ(events.open_files(), 0);
}

// Uses no fixture, because the Lps22hb one would create the very device that has to be missing
// here.
TEST(Lps22hbRegistration, MissingInputDeviceRegistersNothing)
{
    hal_test::platform();
    std::unique_ptr<HAL_context_t> hal{new HAL_context_t{}};
    EXPECT_EQ(HAL_thread_lps22hb(hal.get(), 6, 14000, "Thread_baro"), -ENOENT);
    EXPECT_EQ(hal->nb_thread_sensors, 0);
    EXPECT_TRUE(hal_test::logged("hal_lps22hb", "Opening /dev/input/baro_event failed"));
}

} // namespace
