#include "engine_fixture.h"
#include "mirel_config_manager.h"

#include <atomic>
#include <functional>
#include <thread>

namespace
{

using Trace = std::vector<std::string>;

const std::string posted = "ControllerManagerImpl::postEvent 11";

// Built at 2.5 s; a minimum of 1 s between flips, 20 % battery, 1 m/s and 0.5 rad/s.
class FlipRequestTest : public EngineTest
{
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        config = Mirel::ConfigManager::get();
        config->minimumTimeBetweenFlips = 1.0f;
        config->thresholdVbatMinForFlipPercent = 20.0f;
        config->thresholdMaxHorizontalSpeedForFlip = 1.0f;
        config->thresholdMaxYawSpeedForFlip = 0.5f;
        data->estimator_battery_voltage_percentage = 80.0f;
    }

    // The control thread's step at that time.
    void stepAt(double seconds)
    {
        sample.timestamp = static_cast<int64_t>(seconds * 1000000.0);
        step();
    }

    // The trace and the log of one flip command.
    Trace flip(uint32_t direction)
    {
        traceStubs::trace().clear();
        qlog_record_clear();
        NIMBRAL_flip_command(direction);
        return traceStubs::trace();
    }

    Mirel::ConfigManager *config = nullptr;
};

TEST_F(FlipRequestTest, ARequestRightAfterConstructionWaitsForTheInterval)
{
    EXPECT_EQ(flip(0), Trace{});
    EXPECT_EQ(nimbralLog(),
              (std::vector<LoggedLine>{
                  {LOG_INFO, "Flip command received"},
                  {LOG_WARNING, "Flip rejected: waiting for delay between 2 flips"}}));
}

// Each row clears the refusal of the row before: the first failing check alone is logged.
TEST_F(FlipRequestTest, ChecksRefuseInTheirOrder)
{
    data->estimator_battery_voltage_percentage = 20.0f; // equal refuses
    data->estimator_v_horz_m_s << 1.2f, 0.0f, 0.0f;
    data->controllerAngularRatesRef << 0.0f, 0.0f, -0.6f;
    struct Row {
        std::function<void()> before;
        const char *refusal;
    };
    const Row rows[] = {
        {[] {}, "Flip rejected: waiting for delay between 2 flips"},
        {[&] {
             stepAt(3.5);
             config->usrConfigAccessory.value = 5; // the step took the pending 0
         },
         "Flip rejected: low battery"},
        {[&] { data->estimator_battery_voltage_percentage = 20.5f; },
         "Flip rejected: speed above 1.000000 m/s"},
        {[&] { data->estimator_v_horz_m_s(0) = 1.0f; }, // equal accepts
         "Flip rejected: speed above 0.500000 rad/s"},
        {[&] { data->controllerAngularRatesRef(2) = -0.5f; },
         "Flip rejected: unavailable with current accessory 5\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.refusal);
        row.before();
        EXPECT_EQ(flip(2), Trace{});
        EXPECT_EQ(nimbralLog(), (std::vector<LoggedLine>{{LOG_INFO, "Flip command received"},
                                                         {LOG_WARNING, row.refusal}}));
        EXPECT_EQ(data->flipType, 2); // stored before the checks
        EXPECT_EQ(engine->lastFlipTimeS(), 2.5f);
    }
    config->usrConfigAccessory.value = 0;
    EXPECT_EQ(flip(2), Trace{posted});
    EXPECT_EQ(nimbralLog(), (std::vector<LoggedLine>{{LOG_INFO, "Flip command received"}}));
    EXPECT_EQ(engine->lastFlipTimeS(), 3.5f);
}

// An elapsed time equal to the minimum accepts; each accepted request starts a new interval.
TEST_F(FlipRequestTest, TheIntervalCountsFromTheLastAcceptedRequest)
{
    stepAt(3.5);
    EXPECT_EQ(flip(0), Trace{posted});
    stepAt(3.6);
    EXPECT_EQ(flip(1), Trace{});
    EXPECT_EQ(data->flipType, 1);
    stepAt(4.5);
    EXPECT_EQ(flip(0), Trace{posted});
}

TEST_F(FlipRequestTest, WheelsTurnEveryRollFlipIntoTypeZero)
{
    struct Case {
        unsigned char accessory;
        uint32_t direction;
        int32_t type;
    };
    for (const Case c : {Case{1, 3, 0}, {1, 2, 0}, {1, 1, 1}, {0, 3, 3}, {5, 3, 3}}) {
        SCOPED_TRACE(testing::Message() << int(c.accessory) << " " << c.direction);
        config->usrConfigAccessory.value = c.accessory;
        engine->setFlipType(c.direction);
        EXPECT_EQ(data->flipType, c.type);
    }
}

// The request reads the time stamp that the last step published, never the live sample.
TEST_F(FlipRequestTest, TheTimeComesFromTheLastStep)
{
    stepAt(3.0);
    sample.timestamp = 9000000; // written for the next step, not yet run
    EXPECT_EQ(flip(0), Trace{});
    EXPECT_EQ(countLogged(LOG_WARNING, "Flip rejected: waiting for delay between 2 flips"), 1);
}

TEST(PublishedTime, AReaderSeesOnlyWholeValues)
{
    PublishedTime time;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Both halves change at every publication.
        for (int64_t i = 1; i <= 20000; i++)
            time.publish(i % 2 ? 0x00000001FFFFFFFFll : 0x0000000200000000ll);
        done = true;
    });
    while (!done) {
        int64_t seen = time.read();
        ASSERT_TRUE(seen == 0 || seen == 0x00000001FFFFFFFFll || seen == 0x0000000200000000ll)
            << seen;
    }
    writer.join();
}

} // namespace
