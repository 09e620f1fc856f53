// The inertial unit fed by the plant: its low-pass filter at the internal 1 kHz before the
// sample-rate divider, as the HAL configures it for the flight program, and the sample it
// keeps unread until the reader takes it.
#include "mpu6050_chip.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "eventually.h"
#include "fake_time_source.h"
#include "plant.h"

namespace
{

constexpr double g = 9.80665;
constexpr double counts_per_m_s2 = 2048.0 / g; // ±16 g

class ImuChip : public ::testing::Test
{
  protected:
    // 200 Hz from 1 kHz, ±2000 °/s and ±16 g, data-ready on; the given low-pass setting.
    void configure(uint8_t low_pass)
    {
        chip = std::make_unique<sim_devices::Mpu6050Chip>(0x68);
        published.clear();
        for (auto [reg, value] : {std::pair<uint8_t, uint8_t>{0x19, 4},
                                  {0x1A, low_pass},
                                  {0x1B, 0x18},
                                  {0x1C, 0x18},
                                  {0x38, 0x01}}) {
            uint8_t bytes[2] = {reg, value};
            ASSERT_EQ(chip->write(bytes, 2), 0);
        }
        chip->on_data_ready([this] { published.push_back(verticalForce()); });
    }
    double verticalForce()
    {
        int16_t raw = static_cast<int16_t>(chip->regs[0x3F] << 8 | chip->regs[0x40]);
        return raw / counts_per_m_s2;
    }
    // The HAL's transfer: the register's address written, then bytes read from it.
    void read(uint8_t reg)
    {
        uint8_t bytes[14];
        ASSERT_EQ(chip->write(&reg, 1), 0);
        ASSERT_EQ(chip->read(bytes, sizeof bytes), 0);
    }
    // One millisecond of the plant: the vertical specific force (chip axis z).
    void feed(double force)
    {
        sim::ImuSample s{};
        s.specific_force = {0, 0, force};
        s.temperature_C = 30;
        chip->sample(s);
    }

    std::unique_ptr<sim_devices::Mpu6050Chip> chip;
    std::vector<double> published;
};

TEST_F(ImuChip, AFilteredChipHasUnitGainAtRest)
{
    configure(3);
    for (int ms = 0; ms < 200; ms++)
        feed(-g);
    ASSERT_EQ(published.size(), 40u);
    for (double f : published)
        EXPECT_NEAR(f, -g, 1 / counts_per_m_s2);
}

// The divider counts the internal clock's samples from power-on: a configuration written a few
// milliseconds sooner or later, as the host's pace decides, publishes at the same instants.
TEST_F(ImuChip, TheSamplesInstantsDoNotFollowWhenTheDividerWasWritten)
{
    for (int before : {0, 1, 2, 3, 4, 7}) {
        SCOPED_TRACE(testing::Message() << before << " ms before the configuration");
        chip = std::make_unique<sim_devices::Mpu6050Chip>(0x68);
        for (int ms = 0; ms < before; ms++)
            feed(-g);
        std::vector<int> at;
        int ms = before;
        chip->on_data_ready([&] { at.push_back(ms); });
        for (auto [reg, value] : {std::pair<uint8_t, uint8_t>{0x19, 4}, {0x1A, 3}, {0x38, 0x01}}) {
            uint8_t bytes[2] = {reg, value};
            ASSERT_EQ(chip->write(bytes, 2), 0);
        }
        for (; ms < 30; ms++)
            feed(-g);
        ASSERT_FALSE(at.empty());
        for (int t : at)
            EXPECT_EQ(t % 5, 0) << t;
    }
}

// A 3 ms shock (the feet meeting the floor), in every phase against the 5 ms sampling: the
// filter spreads it over more than one published sample, so that none of them misses it.
TEST_F(ImuChip, AShockShorterThanASampleIsSeenWhateverItsPhase)
{
    constexpr double shock = 150; // m/s² beyond gravity
    for (int phase = 0; phase < 5; phase++) {
        SCOPED_TRACE(testing::Message() << "phase " << phase);
        configure(3);
        for (int ms = 0; ms < 100 + phase; ms++)
            feed(-g);
        for (int ms = 0; ms < 3; ms++)
            feed(-g - shock);
        for (int ms = 0; ms < 50; ms++)
            feed(-g);
        int showing = 0;
        double strongest = 0;
        for (double f : published) {
            strongest = std::max(strongest, -f - g);
            showing += -f - g > 0.05 * shock;
        }
        EXPECT_GT(strongest, 0.15 * shock);
        EXPECT_LT(strongest, shock);
        EXPECT_GE(showing, 2);
    }
}

// The real-time clock holds the plant on a sample that raised data-ready until the reader
// takes it: a read of the data block or of the FIFO port, not of another register.
TEST_F(ImuChip, ASignalledSampleIsUnreadUntilItsDataAreRead)
{
    const struct {
        uint8_t reg;
        bool takes;
    } cases[] = {{0x3B, true}, {0x43, true}, {0x74, true}, {0x72, false}, {0x75, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "register 0x" << std::hex << int(c.reg));
        configure(3);
        EXPECT_TRUE(chip->wait_read(std::chrono::microseconds(0))) << "nothing published yet";
        for (int ms = 0; ms < 5; ms++)
            feed(-g);
        ASSERT_EQ(published.size(), 1u);
        EXPECT_FALSE(chip->wait_read(std::chrono::microseconds(0)));
        read(c.reg);
        EXPECT_EQ(chip->wait_read(std::chrono::microseconds(0)), c.takes);
    }
}

TEST_F(ImuChip, ASampleWithoutDataReadyOrFromASilentChipIsNotWaitedFor)
{
    configure(3);
    chip->drop_data_ready(1);
    for (int ms = 0; ms < 5; ms++)
        feed(-g);
    EXPECT_TRUE(chip->wait_read(std::chrono::microseconds(0))) << "its edge was dropped";
    uint8_t interrupts_off[2] = {0x38, 0x00};
    ASSERT_EQ(chip->write(interrupts_off, 2), 0);
    for (int ms = 0; ms < 5; ms++)
        feed(-g);
    EXPECT_TRUE(chip->wait_read(std::chrono::microseconds(0))) << "data-ready disabled";
    ASSERT_EQ(chip->write(std::array<uint8_t, 2>{0x38, 0x01}.data(), 2), 0);
    for (int ms = 0; ms < 5; ms++)
        feed(-g);
    chip->set_fault(sim_devices::Mpu6050Chip::Fault::silent);
    EXPECT_TRUE(chip->wait_read(std::chrono::microseconds(0))) << "silent: it cannot be read";
}

// A reader that stopped (a program gone, a test done with the HAL) does not hold the plant for
// more than a moment: after reader_gone_after the sample is given up, and so are the next
// ones, until the reader reads again.
TEST_F(ImuChip, AReaderThatStoppedIsGivenUpUntilItReadsAgain)
{
    using sim_devices::Mpu6050Chip;
    configure(3);
    for (int ms = 0; ms < 5; ms++)
        feed(-g);
    auto start = std::chrono::steady_clock::now();
    while (!chip->wait_read(std::chrono::milliseconds(50))) {
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, Mpu6050Chip::reader_gone_after);
    for (int ms = 0; ms < 5; ms++)
        feed(-g);
    EXPECT_TRUE(chip->wait_read(std::chrono::microseconds(0)));
    read(0x3B);
    for (int ms = 0; ms < 5; ms++)
        feed(-g);
    EXPECT_FALSE(chip->wait_read(std::chrono::microseconds(0))) << "read again: waited for";
}

// The reader's absence is counted on the platform's clock: a source that stands still gives no
// reader up, and one that moves on by reader_gone_after does.
TEST_F(ImuChip, AStoppedReaderIsGivenUpOnThePlatformsClock)
{
    using sim_devices::Mpu6050Chip;
    testing_board::FakeTimeSource &source = testing_board::FakeTimeSource::instance();
    const int64_t start = 5000000000;
    source.install(start);
    configure(3);
    for (int ms = 0; ms < 5; ms++)
        feed(-g);
    EXPECT_FALSE(chip->wait_read(Mpu6050Chip::reader_gone_after + std::chrono::milliseconds(200)))
        << "given up on the host's clock";
    source.jump_to(start + std::chrono::duration_cast<std::chrono::microseconds>(
                               Mpu6050Chip::reader_gone_after)
                               .count());
    EXPECT_TRUE(chip->wait_read(std::chrono::microseconds(0)));
    source.remove();
}

// In lockstep the plant's time stands still while a sample is unread, so the host's time cannot
// tell a reader gone: only the end of the thread that read last does. Before a first read no
// sample is waited for.
TEST_F(ImuChip, InLockstepOnlyAReaderWhoseThreadEndedIsGivenUp)
{
    using sim_devices::Mpu6050Chip;
    configure(3);
    chip->wait_for_live_reader([] { return false; });
    for (int ms = 0; ms < 5; ms++)
        feed(-g);
    EXPECT_TRUE(chip->wait_read(std::chrono::microseconds(0))) << "no reader yet";
    std::promise<void> has_read, may_end;
    std::thread reader([&, end = may_end.get_future()] {
        read(0x3B);
        has_read.set_value();
        end.wait();
    });
    has_read.get_future().wait();
    for (int ms = 0; ms < 5; ms++)
        feed(-g);
    EXPECT_FALSE(chip->wait_read(Mpu6050Chip::reader_gone_after + std::chrono::milliseconds(500)))
        << "its reader lives";
    may_end.set_value();
    reader.join();
    // The join returns when the thread's id is cleared, a moment before the kernel releases
    // the thread (longer under an emulator): until then it still takes signals.
    EXPECT_TRUE(testing_board::eventually([&] {
        return chip->wait_read(std::chrono::microseconds(0));
    })) << "its reader ended";
    for (int ms = 0; ms < 5; ms++)
        feed(-g);
    EXPECT_TRUE(chip->wait_read(std::chrono::microseconds(0))) << "given up until read again";
}

// In lockstep a first read must come at a sample's own instant: an edge latched before any
// reader waited would let the first read come at any later time. So until the first read a
// sample raises data-ready only while a reader waits on the line, and is held until read; from
// the first read on every sample raises it and is held, whoever waits.
TEST_F(ImuChip, InLockstepAFirstSampleSignalsAndHoldsOnlyForAWaitingReader)
{
    const struct {
        const char *name;
        bool waits;
        size_t edges;
        bool held;
    } cases[] = {{"no reader waits", false, 0, false}, {"a reader waits", true, 1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        configure(3);
        chip->wait_for_live_reader([&c] { return c.waits; });
        for (int ms = 0; ms < 5; ms++)
            feed(-g);
        EXPECT_EQ(published.size(), c.edges);
        EXPECT_EQ(chip->wait_read(std::chrono::microseconds(0)), !c.held);
        read(0x3B);
        EXPECT_TRUE(chip->wait_read(std::chrono::microseconds(0)));
        chip->wait_for_live_reader([] { return false; });
        for (int ms = 0; ms < 5; ms++)
            feed(-g);
        EXPECT_EQ(published.size(), c.edges + 1) << "read once: every sample signals";
        EXPECT_FALSE(chip->wait_read(std::chrono::microseconds(0))) << "and is held";
    }
}

} // namespace
