/*
 * Runs the acquisition cycle one sample at a time against a fake engine and checks what it logs,
 * which engine calls it makes and what it leaves in its context. Time comes from the microsecond
 * stamps handed to cycle and publish, so a limit can be tested to the exact microsecond without
 * waiting. The fake engine keeps its calls as text in call order, which lets a test compare
 * arguments and sequence by string. The watchdog tests also write PCMD_Timestamp, the stamp of the
 * last piloting command, where 0 means that no gap is being measured.
 */
#include "acqcon_fixture.h"
#include "acqcon_watchdog.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"

namespace
{

constexpr int64_t t0 = 1000000;

TEST_F(Acqcon, OnlyAPeriodOutsideFourToSixMillisecondsIsLogged)
{
    // The limits themselves are quiet: 20% of the nominal 5000 is 1000, so 4000 and 6000 pass,
    // while 3999 and 6001 log both messages once.
    struct Case {
        int64_t dt;
        int lines;
    } cases[] = {{3999, 1}, {4000, 0}, {5000, 0}, {6000, 0}, {6001, 1}};
    cycle(t0);
    EXPECT_EQ(count_logged("rezodadavo", "dt_hal_nimbral:"), 1); // the first sample always
    int64_t t = t0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.dt);
        testing_drivers::clear_log();
        // The stamps add up, so the gap to the previous sample is exactly dt: 1003999, 1007999,
        // 1012999, 1018999 and 1025000.
        t += k.dt;
        cycle(t);
        EXPECT_EQ(count_logged("rezodadavo", "dt_hal_nimbral: " + std::to_string(k.dt)), k.lines);
        EXPECT_EQ(count_logged("rezodadavo", "error timestamp (more than 20% diff)"), k.lines);
    }
    // The first sample and the five cases: a bad period is logged, but the engine step still runs
    // for it.
    EXPECT_EQ(fake_engine::count("NIMBRAL_compute"), 6);
    EXPECT_EQ(c.sample_counter, 6u);
}

TEST_F(Acqcon, ConsecutiveSamplesAreCopiedOutOfTheRingWithoutAJump)
{
    cycle(t0);
    cycle(t0 + 5000);
    EXPECT_EQ(count_logged("rezodadavo", "read jump"), 0);
    // Sequence numbers start at 1, so two cycles end at 2.
    EXPECT_EQ(c.last_sequence, 2);
    EXPECT_EQ(HAL_acquisition.timestamp, t0 + 5000);
    EXPECT_EQ(HAL_acquisition.gyro_samples, &HAL_acquisition.gyro_fifo); // never into the ring
}

// Must match the fake engine's text exactly, arguments included, since calls are counted by this
// string.
const std::string zero_pcmd = "NIMBRAL_pcmd_command(0,0,0,0,0)";

TEST_F(Acqcon, TheWatchdogFiresOnceAfterHalfASecondWithoutACommand)
{
    cycle(t0);
    cycle(t0 + 10000000);
    EXPECT_EQ(fake_engine::count(zero_pcmd), 0); // no command ever: nothing to watch

    PCMD_Timestamp().store(t0);
    // A gap equal to the limit is still quiet; the next cycle, one microsecond later, exceeds it.
    cycle(t0 + ACQCON_WATCHDOG_US);
    EXPECT_EQ(fake_engine::count(zero_pcmd), 0);
    cycle(t0 + ACQCON_WATCHDOG_US + 1);
    EXPECT_EQ(fake_engine::count(zero_pcmd), 1);
    EXPECT_EQ(PCMD_Timestamp().load(), 0);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "HAL_NIMBRAL", "PCMD Cmd watchdog : it's been more than 500000 us since last PCMD"));
    // Measured from t0 this gap is over the limit again; nothing is sent because firing set the
    // stamp to 0.
    cycle(t0 + 2 * ACQCON_WATCHDOG_US);
    EXPECT_EQ(fake_engine::count(zero_pcmd), 1);

    PCMD_Timestamp().store(t0 + 3000000); // a new command, a new gap
    cycle(t0 + 3000000 + ACQCON_WATCHDOG_US + 1);
    EXPECT_EQ(fake_engine::count(zero_pcmd), 2);
    EXPECT_EQ(fake_engine::count("NIMBRAL_requestFlightMode(0)"), 0);
}

TEST_F(Acqcon, OnSoarelTheWatchdogAsksFlightModeZeroBeforeTheZeroCommand)
{
    // The hardware name is set ahead of idy_init, and both ahead of the cycle, so the watchdog
    // already finds this model when it fires.
    ASSERT_EQ(sys_prop_set("ro.hardware", "soarelboard"), 0);
    ASSERT_EQ(idy_init(), 0);
    PCMD_Timestamp().store(t0);
    cycle(t0 + ACQCON_WATCHDOG_US + 1);
    std::vector<std::string> calls = fake_engine::calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "NIMBRAL_requestFlightMode(0)");
    EXPECT_EQ(calls[1], zero_pcmd);
    EXPECT_EQ(calls[2], "NIMBRAL_compute"); // the step comes after the watchdog
}

TEST_F(Acqcon, ALostSampleLogsTheJump)
{
    cycle(t0);
    // Five buffers: while the reader sleeps, samples 2 and 3 are overwritten by 7 and 8.
    for (int k = 1; k <= 6; k++)
        publish(t0 + 5000 * k);
    // This publishes sample 8. The ring then holds samples 4 to 8, so a reader that stopped at 1
    // resumes with the oldest one left, 4, and not with the newest.
    cycle(t0 + 5000 * 7);
    EXPECT_TRUE(testing_drivers::logged_containing("rezodadavo",
                                                   "NimbralTread: read jump from buffer 1 to 4"));
    EXPECT_EQ(c.last_sequence, 4);
    testing_drivers::clear_log();
    // Sample 9 takes the place of sample 4, which has been read, so 5 is still there and follows
    // without a gap.
    cycle(t0 + 5000 * 8); // the next unread one: no jump
    EXPECT_FALSE(testing_drivers::logged_containing("rezodadavo", "read jump"));
    EXPECT_EQ(c.last_sequence, 5);
}

TEST_F(Acqcon, InPlaneModeTheWatchdogLandsAndTwoTimeOutsWithinFiveSecondsDisconnect)
{
    platform.accessory = ACQCON_ACCESSORY_PLANE;
    PCMD_Timestamp().store(t0);
    cycle(t0 + ACQCON_WATCHDOG_PLANE_US);
    EXPECT_TRUE(fake_engine::calls().size() == 1u); // the step alone
    cycle(t0 + ACQCON_WATCHDOG_PLANE_US + 1);
    std::vector<std::string> calls = fake_engine::calls();
    // Index 0 is the step of the quiet cycle before, which is why the landing stands at 1,
    // followed by the zero plane command.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1], "NIMBRAL_landing_command");
    EXPECT_EQ(calls[2], "NIMBRAL_plane_mode_pcmd_command(0,0,0)");
    EXPECT_FALSE(testing_drivers::logged_containing("MRL_PLATFORM_INIT", "2 pcmd timeout"));

    // One microsecond less than five seconds after the first time-out. The stamp is then set back
    // from it so that the gap is again just one over the limit.
    int64_t second = t0 + ACQCON_WATCHDOG_PLANE_US + 1 + 4999999;
    PCMD_Timestamp().store(second - ACQCON_WATCHDOG_PLANE_US - 1);
    cycle(second);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "MRL_PLATFORM_INIT",
        "2 pcmd timeout in 5 sec: Request disconnection because BT comm is too bad."));
    testing_drivers::clear_log();
    PCMD_Timestamp().store(second + 1);
    cycle(second + 1 + ACQCON_WATCHDOG_DISCONNECT_US + ACQCON_WATCHDOG_PLANE_US); // 5 s apart
    EXPECT_FALSE(testing_drivers::logged_containing("MRL_PLATFORM_INIT", "2 pcmd timeout"));
    // One landing for each of the three time-outs, whether or not a disconnection was requested.
    EXPECT_EQ(fake_engine::count("NIMBRAL_landing_command"), 3);
}

TEST_F(Acqcon, RecordsAndTelemetryComeEveryNthSample)
{
    c.blackbox = BLACKBOX_New();
    ASSERT_NE(c.blackbox, nullptr);
    options.blackbox_enabled = 1;
    c.telemetry_enabled = 1;
    c.bbox_nth = 3;
    fake_engine::set_bbox("h", {1.5f, 2.5f, 3.5f});
    for (int n = 0; n < 7; n++)
        cycle(t0 + 5000 * n);
    // With a step of 3, seven samples give three records, and the semaphore is raised once for
    // each record.
    EXPECT_EQ(c.blackbox->pool->count, 3u); // counters 0, 3 and 6
    EXPECT_EQ(sup_sem_getvalue(&c.blackbox->sem), 3);
    void *first = nullptr;
    uint32_t size = 0;
    fifo_management_get_first(c.blackbox->pool, &first, &size);
    ASSERT_EQ(size, 12u);
    EXPECT_EQ(static_cast<float *>(first)[2], 3.5f);
    std::vector<timespec> samples = fake_engine::telemetry();
    ASSERT_EQ(samples.size(), 3u);
    // The second telemetry sample is the one with counter 3: 1000000 + 15000 us is 1 s and
    // 15000000 ns.
    EXPECT_EQ(samples[1].tv_sec, 1);
    EXPECT_EQ(samples[1].tv_nsec, 15000 * 1000);
    EXPECT_EQ(c.navigation_history.count, 7u);
}

TEST_F(Acqcon, AFullPoolLosesOnlyThatRecord)
{
    c.blackbox = BLACKBOX_New();
    ASSERT_NE(c.blackbox, nullptr);
    options.blackbox_enabled = 1;
    c.telemetry_enabled = 1;
    // Large blocks first, then the smallest ones to use up the remainder, so that even a short
    // record finds no room.
    while (karvo_fifo_memorypool_alloc(c.blackbox->pool, 4096) != nullptr) {
    }
    while (karvo_fifo_memorypool_alloc(c.blackbox->pool, 4) != nullptr) {
    }
    uint32_t blocks = c.blackbox->pool->count;
    cycle(t0);
    EXPECT_TRUE(testing_drivers::logged_containing("rezodadavo", "error fifoBloc NULL"));
    EXPECT_EQ(c.blackbox->pool->count, blocks);
    EXPECT_EQ(fake_engine::telemetry().size(), 1u);
    fifo_management_free_first(c.blackbox->pool);
    cycle(t0 + 5000);
    // One block was freed and one record took its place, so the count is back where it was.
    EXPECT_EQ(c.blackbox->pool->count, blocks);
    EXPECT_EQ(c.sample_counter, 2u);
}

TEST_F(Acqcon, TheMotorSumsAreTakenAndClearedTogether)
{
    hal.HAL_command.command.speeds = static_cast<uint16_t *>(calloc(4, sizeof(uint16_t)));
    cycle(t0);
    cycle(t0 + 5000);
    uint32_t sums[4], count = 0;
    ACQCON_Take_Motor_Sums(&c, sums, &count);
    EXPECT_EQ(count, 2u);
    // Two cycles of 400 for the last motor.
    EXPECT_EQ(sums[3], 800u);
    ACQCON_Take_Motor_Sums(&c, sums, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sums[0], 0u);
}

// The recorder's thread takes the temperatures from the sums, not from the program-wide sample
// that the next cycle overwrites.
TEST_F(Acqcon, TheTemperaturesAreTheLastSummedSamples)
{
    hal.HAL_command.command.speeds = static_cast<uint16_t *>(calloc(4, sizeof(uint16_t)));
    // A different value in each buffer shows which sample was summed. The lowest is 21.5, so the
    // check against 21.0 at the end rules out two zeros that merely agree.
    for (int i = 0; i < hal.share.nb_buffers; i++) {
        hal.HAL_acquisition_tab[i].baro_temperature = 21.5 + i;
        hal.HAL_acquisition_tab[i].imu_temperature = 30.25f + static_cast<float>(i);
    }
    cycle(t0);
    double baro = 0;
    float imu = 0;
    ACQCON_Sample_Temperatures(&c, &baro, &imu);
    EXPECT_EQ(baro, HAL_acquisition.baro_temperature);
    EXPECT_EQ(imu, HAL_acquisition.imu_temperature);
    EXPECT_GT(baro, 21.0);
}

} // namespace
