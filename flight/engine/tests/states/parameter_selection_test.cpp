#include "mirel_manager.h"
#include "state_fixture.h"

#include <cmath>
#include <map>

namespace
{

using namespace Mirel;

// Every variant a column can name carries its own code, so that a current value tells which
// variant it came from; 0 means the row was left alone.
const std::map<std::string, float> codes = {
    {"Default", 1.0f}, {"Wheels", 2.0f}, {"Hull", 3.0f}, {"Claw", 4.0f}, {"Normal", 5.0f}};

// The selection is an operation of the engine manager, which needs nothing else here.
struct SelectingManager : Manager {
};

class ParameterSelectionTest : public StateTest
{
  protected:
    void SetUp() override
    {
        StateTest::SetUp();
        prepare();
    }

    void prepare()
    {
        ConfigManager &c = config();
        for (auto *outer : {&c.maxAngularRateRefSetSet, &c.maxRRefSetSet, &c.initialAltitudeSetSet,
                            &c.maxVerticalAccelerationSetSet, &c.tooMuchAngleSetSet})
            outer->variants.clear();
        for (auto *flat :
             {&c.swipeRotationSpeedSet, &c.minVerticalSpeedSet, &c.maxVerticalSpeedSet})
            flat->variants.clear();
        c.ctrlGainQuaternionSetSet.variants.clear();
        for (const auto &[name, code] : codes) {
            for (auto *outer : {&c.maxAngularRateRefSetSet, &c.initialAltitudeSetSet,
                                &c.maxVerticalAccelerationSetSet})
                outer->variants[name].variants["Default"] = code;
            c.maxRRefSetSet.variants[name].variants["User"] = code;
            // Tenths of a radian, so that the cosine names the variant.
            c.tooMuchAngleSetSet.variants[name].variants = {{"Default", code / 10.0f},
                                                            {"Landed", code / 100.0f}};
            for (auto *flat :
                 {&c.swipeRotationSpeedSet, &c.minVerticalSpeedSet, &c.maxVerticalSpeedSet})
                flat->variants[name] = code;
            if (name != "Hull")
                c.ctrlGainQuaternionSetSet.variants[name].variants["Default"].phiKP = code;
        }
        c.maxAngularRateRef = c.maxRRef = c.initialAltitude = c.maxVerticalAcceleration = 0.0f;
        c.swipeRotationSpeed = c.minVerticalSpeed = c.maxVerticalSpeed = 0.0f;
        c.gainsQuaternion.phiKP = 0.0f;
        c.tooMuchAngleSet.variants = {{"Default", 0.9f}, {"Landed", 0.09f}};
        c.cutOutDetectionConfigSetSetSet.variants["Default"].variants["Wheels"].variants = {
            {"Enabled", {true, true, true}}, {"Disabled", {false, false, true}}};
        data->controller_current_state = STATE_FLYING;
    }

    Trace select(bool hull, unsigned char accessory)
    {
        return traceOf([&] { manager.selectParameterSets(hull, accessory); });
    }

    // The variant code that a current value came from.
    std::vector<float> chosen() const
    {
        const ConfigManager &c = config();
        return {c.maxAngularRateRef,
                c.maxRRef,
                c.initialAltitude,
                c.swipeRotationSpeed,
                c.minVerticalSpeed,
                c.maxVerticalSpeed,
                c.maxVerticalAcceleration,
                c.gainsQuaternion.phiKP,
                std::round(std::acos(c.cosMaxAngle) * 10.0f)};
    }

    SelectingManager manager;
};

// Rows: maxAngularRateRef, maxRRef, initialAltitude, swipeRotationSpeed, minVerticalSpeed,
// maxVerticalSpeed, maxVerticalAcceleration, gainsQuaternion, too-much angle.
TEST_F(ParameterSelectionTest, EachAccessoryAppliesItsColumn)
{
    struct Case {
        bool hull;
        unsigned char accessory;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {false, 0, {1, 1, 1, 1, 5, 1, 1, 1, 1}},
        // No "Hull" quaternion gains in this configuration: "Default" is taken.
        {true, 0, {3, 3, 1, 3, 3, 1, 3, 1, 3}},
        {false, 1, {2, 2, 2, 2, 5, 1, 1, 2, 1}},
        {true, 1, {2, 2, 2, 2, 5, 1, 1, 2, 1}},
        {false, 2, {0, 0, 0, 0, 0, 0, 0, 0, 9}},
        {true, 3, {3, 3, 1, 3, 5, 1, 3, 1, 1}},
        {false, 4, {0, 0, 0, 0, 0, 0, 0, 0, 9}},
        {true, 5, {4, 4, 1, 4, 4, 4, 4, 1, 1}},
        {false, 6, {0, 0, 0, 0, 0, 0, 0, 0, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "hull " << c.hull << " accessory " << int(c.accessory));
        prepare();
        qlog_record_clear();
        select(c.hull, c.accessory);
        EXPECT_EQ(chosen(), c.expected);
        EXPECT_EQ(countLogged(LOG_INFO, "From Mirel manager: Accessory config: " +
                                            std::to_string(c.accessory) +
                                            " , hull protection: " + std::to_string(c.hull) + "\n"),
                  1);
    }
}

TEST_F(ParameterSelectionTest, HullGainsAreTakenOnlyWhenTheConfigurationHasThem)
{
    config().ctrlGainQuaternionSetSet.variants["Hull"].variants["Default"].phiKP = 3.0f;
    select(true, 0);
    EXPECT_EQ(config().gainsQuaternion.phiKP, 3.0f);
    select(false, 0);
    EXPECT_EQ(config().gainsQuaternion.phiKP, 1.0f);
}

// Accessory 4 changes no parameter, but the cut-out, the angle threshold and, on the ground,
// the mixing follow the selection.
TEST_F(ParameterSelectionTest, EverySelectionReappliesCutOutAngleAndGroundMixing)
{
    ConfigManager &c = config();
    c.cutOutDetectionConfigSet.variants = {{"Enabled", {true, false, true}}};
    c.userEnabledCutOut = true;
    data->controller_current_state = STATE_LANDED;
    data->controller_is_flying = false;
    EXPECT_EQ(select(false, 4), Trace{"QuadMixRPMController::init"});
    EXPECT_FALSE(c.cutOutDetectionConfig.verticalAxisAcceleroDetection);
    EXPECT_FLOAT_EQ(c.cosMaxAngle, std::cos(0.09f));

    c.userEnabledCutOut = false;
    data->controller_current_state = STATE_FLYING;
    data->controller_is_flying = true;
    EXPECT_EQ(select(false, 4), Trace{});
    EXPECT_FLOAT_EQ(c.cosMaxAngle, std::cos(0.9f));
    // No "Disabled" variant: one is added with every detection on.
    EXPECT_TRUE(c.cutOutDetectionConfig.angleErrorDetection &&
                c.cutOutDetectionConfig.verticalAxisAcceleroDetection &&
                c.cutOutDetectionConfig.allAxisAcceleroDetection);
}

TEST_F(ParameterSelectionTest, TheCutOutSetFollowsHullAndAccessory)
{
    config().userEnabledCutOut = false;
    select(false, 1);
    EXPECT_FALSE(config().cutOutDetectionConfig.angleErrorDetection);
    EXPECT_TRUE(config().cutOutDetectionConfig.allAxisAcceleroDetection);
}

// A variant the configuration lacks leaves the current value as it was, and says so.
TEST_F(ParameterSelectionTest, AMissingVariantKeepsTheCurrentValue)
{
    config().swipeRotationSpeedSet.variants.erase("Claw");
    config().swipeRotationSpeed = 7.0f;
    select(false, 5);
    EXPECT_EQ(config().swipeRotationSpeed, 7.0f);
    EXPECT_EQ(config().maxVerticalSpeed, 4.0f);
    EXPECT_EQ(countLogged(LOG_WARNING,
                          "From Mirel manager: no variant Claw for swipeRotationSpeedSet, kept"),
              1);
}

} // namespace
