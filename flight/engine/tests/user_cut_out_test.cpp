/*
 * Checks how the user's cut-out setting reaches the active detection configuration. A call to
 * NIMBRAL_set_user_config_cut_out leaves the configuration alone; step() then applies the
 * "Enabled" or "Disabled" variant.
 */
#include "engine_fixture.h"
#include "mirel_config_manager.h"

namespace
{

bool allOn(const CutOutStruct &c)
{
    return c.angleErrorDetection && c.verticalAxisAcceleroDetection && c.allAxisAcceleroDetection;
}

class UserCutOutTest : public EngineTest
{
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        config = Mirel::ConfigManager::get();
        // "Disabled" keeps the vertical-axis detection on, so the tests can tell that variant from
        // all detections being off.
        config->cutOutDetectionConfigSet.variants = {{"Enabled", {true, true, true}},
                                                     {"Disabled", {false, true, false}}};
    }

    Mirel::ConfigManager *config = nullptr;
};

// The caller only hands the setting over: the detections change at the next step, whole.
TEST_F(UserCutOutTest, TheSettingTakesEffectAtTheNextStep)
{
    config->userEnabledCutOut = true;
    config->cutOutDetectionConfig = {true, true, true};
    NIMBRAL_set_user_config_cut_out(0);
    // Logged by the call itself, while the flag and the detections are still the old ones.
    EXPECT_EQ(countLogged(LOG_INFO, "Disable user cut out"), 1);
    EXPECT_TRUE(config->userEnabledCutOut);
    EXPECT_TRUE(allOn(config->cutOutDetectionConfig));

    step();
    EXPECT_FALSE(config->userEnabledCutOut);
    EXPECT_FALSE(config->cutOutDetectionConfig.angleErrorDetection);
    EXPECT_TRUE(config->cutOutDetectionConfig.verticalAxisAcceleroDetection);

    // Two settings before one step: the later one wins, and 7 enables because it is not zero.
    NIMBRAL_set_user_config_cut_out(0);
    NIMBRAL_set_user_config_cut_out(7);
    step();
    EXPECT_EQ(countLogged(LOG_INFO, "Enable user cut out"), 1);
    EXPECT_TRUE(config->userEnabledCutOut);
    EXPECT_TRUE(allOn(config->cutOutDetectionConfig));
}

TEST_F(UserCutOutTest, DisablingWithoutADisabledVariantAddsOneWithEveryDetection)
{
    config->cutOutDetectionConfigSet.variants.erase("Disabled");
    // Starts with every detection off, so the all-on result below can only come from the step.
    config->cutOutDetectionConfig = {false, false, false};
    NIMBRAL_set_user_config_cut_out(0);
    step();
    ASSERT_EQ(config->cutOutDetectionConfigSet.variants.count("Disabled"), 1u);
    EXPECT_TRUE(allOn(config->cutOutDetectionConfigSet.variants.at("Disabled")));
    EXPECT_TRUE(allOn(config->cutOutDetectionConfig));
}

} // namespace
