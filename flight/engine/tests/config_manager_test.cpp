/*
 * Builds the configuration manager on a temporary copy of the shipped tree and checks loading,
 * unit conversion, initial selection and the refusal of bad values. A case edits the files before
 * building when the fault must strike during construction, or edits the built manager and calls
 * the fetch or the check again. Results are judged by the members and by the recorded log, which
 * is why the log is cleared just before the call under test. Faults that end the program run in
 * death tests.
 */
#include "mirel_config_manager.h"

#include "libvar_global_manager.h"
#include "nimbral_log_records.h"
#include "shipped_config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

struct CatalogueKey {
    const char *key;
    bool isString;
};

// Lists the catalogue's keys in their declared order, so that the tests below cover a new key
// without being edited.
const std::vector<CatalogueKey> &catalogue()
{
// One macro serves all three kinds of catalogue entry, since the variable arguments swallow
// whatever follows the key. The type is taken from the member itself: a std::string member gives
// isString true.
#define MIREL_KEY(key, ...)                                                                        \
    CatalogueKey{#key, std::is_same_v<decltype(Mirel::ConfigManager::key), std::string>},
    static const std::vector<CatalogueKey> keys{
        MIREL_CONFIG_CATALOGUE(MIREL_KEY, MIREL_KEY, MIREL_KEY)};
#undef MIREL_KEY
    return keys;
}

// The shipped tree, with the "brick" variant's own values replaced by the given text.
class ConfigManagerTest : public ::testing::Test
{
  protected:
    // The log is cleared last, so that lines written while preparing the tree and the local
    // manager are not counted against the case.
    void SetUp() override
    {
        installShippedConfig(tree);
        Libvar::GlobalManager::getInstance().createLocalManager("data_manager");
        qlog_record_clear();
    }
    // In the death tests the manager is built in the child process, so config is still null here
    // and the delete does nothing.
    void TearDown() override { delete config; }

    // Must come before build(), because the constructor reads the files. The whole of variant.cfg
    // is replaced, so the values shipped in it are gone unless the text repeats them.
    void variantValues(const std::string &text) const
    {
        tree.write("/etc/nimbral/brick/default/variant.cfg", text);
    }

    // Meant for one call per case, as TearDown deletes just the manager that config points at
    // last.
    Mirel::ConfigManager &build()
    {
        config = new Mirel::ConfigManager("brick", "default");
        return *config;
    }

    testing_board::BoardTree tree;
    // The case's own, which the engine would keep for the whole process.
    Mirel::ConfigManager *config = nullptr;
};

// The first and last names pin the order as well as the size, on which the ordered comparison of
// missing keys relies.
TEST_F(ConfigManagerTest, TheCatalogueHas264Keys)
{
    EXPECT_EQ(catalogue().size(), 264u);
    EXPECT_STREQ(catalogue().front().key, "freefall_entry_acc_threshold");
    EXPECT_STREQ(catalogue().back().key, "useAeroTorque");
}

class ShippedVariantTest : public ConfigManagerTest,
                           public ::testing::WithParamInterface<const char *>
{
};

// Log priorities follow syslog, where a larger number is less severe: LOG_WARNING is 4, so
// notices, information and debug lines pass while warnings and errors fail the case.
TEST_P(ShippedVariantTest, LoadsWithoutAFault)
{
    config = new Mirel::ConfigManager(GetParam(), "default");
    EXPECT_EQ(config->checkParameters(), 0);
    for (const auto &line : nimbralLog())
        EXPECT_GT(line.priority, LOG_WARNING) << line.text;
}

INSTANTIATE_TEST_SUITE_P(Variants, ShippedVariantTest,
                         ::testing::Values("brick", "aquilo", "race", "light", "primo",
                                           "soarelboard"));

// Keeps the order of logging and leaves out errors, so a final LOG_ERR about the whole fetch does
// not disturb the comparisons.
std::vector<std::string> warnings()
{
    std::vector<std::string> texts;
    for (const auto &line : nimbralLog())
        if (line.priority == LOG_WARNING)
            texts.push_back(line.text);
    return texts;
}

// Every key is tried: with none in the files, each is reported by its own name, in order.
TEST_F(ConfigManagerTest, EveryMissingKeyIsReportedInCatalogueOrder)
{
    Mirel::ConfigManager &c = build();
    // The files were sound when the constructor read them; the parsed trees are emptied in memory.
    // Removing index 0 until the length is 0 avoids skipping settings as the rest move down.
    for (libconfig::Config *file : {&c.commonConfig, &c.variantConfig})
        while (file->getRoot().getLength() > 0)
            file->getRoot().remove(0u);
    qlog_record_clear();
    // The fetch goes on past a missing key and returns the failure at its end; stopping early
    // would leave the list of warnings short.
    EXPECT_EQ(c.fetchAllParameters(), -ENOENT);
    std::vector<std::string> expected;
    for (const auto &[key, isString] : catalogue()) {
        // Keys ending in "Set" go through a reader with its own wording: landingSpeedSet gives
        // "Could not find set landingSpeedSet in cfg file", whereas maxTilt has no "set " before
        // its name.
        std::string form = std::string(key).ends_with("Set") ? "set " : "";
        expected.push_back("Could not find " + form + key + " in cfg file : " + strerror(ENODATA));
    }
    EXPECT_EQ(warnings(), expected);
}

// Each key of the wrong type is refused by its reader, and the fetch fails once at the end.
TEST_F(ConfigManagerTest, EveryMistypedKeyIsRefused)
{
    Mirel::ConfigManager &c = build();
    libconfig::Setting &root = c.commonConfig.getRoot();
    // A variant value overrides the common one, so any left here would hide the wrong type planted
    // in the common file.
    while (c.variantConfig.getRoot().getLength() > 0)
        c.variantConfig.getRoot().remove(0u);
    for (const auto &[key, isString] : catalogue()) {
        // libconfig does not accept two settings of one name in a group, so the old one goes
        // first. Its remove throws on an absent name, which means the shipped common file must
        // hold every catalogue key.
        root.remove(key);
        // Strings get an integer and everything else gets a string, so no key receives a type its
        // reader could accept.
        if (isString)
            root.add(key, libconfig::Setting::TypeInt) = 3;
        else
            root.add(key, libconfig::Setting::TypeString) = "wrong";
    }
    qlog_record_clear();
    EXPECT_EQ(c.fetchAllParameters(), -ENOENT);
    std::vector<std::string> refused = warnings();
    // One warning for each key, and none of them about a missing key, shows that all were found
    // and then refused for their type.
    EXPECT_EQ(refused.size(), catalogue().size());
    for (const std::string &text : refused)
        EXPECT_EQ(text.find("Could not find"), std::string::npos) << text;
}

// Mixes two missing keys in the common file with two mistyped ones in the variant. The expected
// order alternates between the files, so it follows the fetch and not the place where a value was
// written.
TEST_F(ConfigManagerTest, SeveralFaultsAreAllLoggedInOrderThenTheProgramEnds)
{
    // 45 has no decimal point, so libconfig parses it as an integer, which the float reader
    // refuses just as it does the string.
    variantValues("gainEstPos = \"high\";\nmaxTilt = 45;\n");
    tree.write("/etc/nimbral/common/root.cfg", [&] {
        std::string common = tree.read("/etc/nimbral/common/root.cfg");
        // Changing the first letter hides the key but keeps the file valid: rpmMinForTakeoff
        // becomes xpmMinForTakeoff.
        for (const char *key : {"rpmMinForTakeoff = ", "motorsParametersSet = "})
            common.replace(common.find(key), 1, "x");
        return common;
    }());
    // The pattern (.|\n)* lets other log lines stand between the expected ones but not a different
    // order.
    EXPECT_EXIT(build(), ::testing::ExitedWithCode(1),
                "Could not find rpmMinForTakeoff in cfg file(.|\n)*"
                "gainEstPos float settings should be of 'number' type(.|\n)*"
                "Could not find set motorsParametersSet in cfg file(.|\n)*"
                "maxTilt float settings should be of 'number' type(.|\n)*"
                "Parameters fetch ended with error No such file or directory, exiting Nimbral");
}

// The common file is intact, so the failure comes from reading the files, before any parameter is
// fetched.
TEST_F(ConfigManagerTest, AMissingVariantFileEndsTheProgram)
{
    std::filesystem::remove(tree.path("/etc/nimbral/brick/root.cfg"));
    EXPECT_EXIT(build(), ::testing::ExitedWithCode(1),
                "Config file read ended with error : No such file or directory, exiting Nimbral");
}

TEST_F(ConfigManagerTest, AnInitSetterOnlyInTheCommonFileEndsTheProgram)
{
    std::string variant = tree.read("/etc/nimbral/brick/root.cfg");
    // The statement is 26 characters long: 13 for the name, 3 for the equals sign with its spaces,
    // 9 for the quoted word and 1 for the semicolon.
    variant.erase(variant.find("takeOffHeight = \"Default\";"), 26);
    tree.write("/etc/nimbral/brick/root.cfg", variant);
    // Moving the setter to the common file shows that, unlike ordinary values, it is not looked up
    // there.
    tree.write("/etc/nimbral/common/root.cfg",
               tree.read("/etc/nimbral/common/root.cfg") + "takeOffHeight = \"Default\";\n");
    EXPECT_EXIT(build(), ::testing::ExitedWithCode(1),
                "Could not find init setter takeOffHeight in config file(.|\n)*Default "
                "parameters setting ended with error No such file or directory, exiting Nimbral");
}

// The files hold degrees and seconds, while the members hold what the control code uses. A second
// conversion would show at once in these numbers.
TEST_F(ConfigManagerTest, ValuesAreConvertedOnceAtLoad)
{
    variantValues("consecutive_stable_detection_threshold = 0.5;\n");
    Mirel::ConfigManager &c = build();
    EXPECT_FLOAT_EQ(c.maxBackAngle, 0.8660254f);
    EXPECT_FLOAT_EQ(c.maxFrontAngle, 0.5f);
    EXPECT_FLOAT_EQ(c.maxLateralAngle, 0.5f);
    EXPECT_FLOAT_EQ(c.maxAngleForSpeedEstimation, 0.8660254f);
    // The 0.5 written above becomes 100, which is 0.5 s at the 200 samples a second of adcFs.
    EXPECT_FLOAT_EQ(c.consecutive_stable_detection_threshold, 100.0f);
    // 0.5 times 75 is 37.5, and the integer length drops the fraction.
    EXPECT_EQ(c.pressureDriftBufferLength, 37); // 0.5 s of pressures at 75 a second
    EXPECT_EQ(c.maxAttitudeIdealCommand[0], 300.0f);
    EXPECT_EQ(c.maxAttitudeIdealCommand[1], 300.0f);
    EXPECT_FLOAT_EQ(c.maxAttitudeIdealCommand[2], 60.0f);
    EXPECT_FLOAT_EQ(c.maxHeightIdealCommand, 3.0f);
    EXPECT_FLOAT_EQ(c.takeOffHeightToExitTakeoff, 0.8f);
    // The sets are in radians before the selection copies them out.
    EXPECT_FLOAT_EQ(c.maxPsiRef, 180.0f * 0.017453292f);
    EXPECT_FLOAT_EQ(c.angleRefMaxUser.x(), 25.0f * 0.017453292f);
    // Here the cosine is stored instead of the angle: 70 degrees gives about 0.342.
    EXPECT_FLOAT_EQ(c.cosMaxAngle, std::cos(70.0f * 0.017453292f));
    EXPECT_FLOAT_EQ(c.maxTilt, 60.0f * 0.017453292f);
    EXPECT_EQ(c.adcFs, 200.0f);
    EXPECT_EQ(c.thresholdVbatMinForFlipPercent, 20.0f);
}

TEST_F(ConfigManagerTest, ConstructionLeavesTheSettingsAndAccessoryAsTheEngineExpects)
{
    Mirel::ConfigManager &c = build();
    EXPECT_EQ(c.usrConfigMaxAltitude.value, 1000.0f);
    // 0.2617994 radians is 15 degrees, and the rotation speed below is 180 degrees a second.
    EXPECT_FLOAT_EQ(c.usrConfigMaxTilt.value, 0.2617994f);
    EXPECT_EQ(c.usrConfigVerticalSpeed.value, 1.0f);
    EXPECT_FLOAT_EQ(c.usrConfigRotationSpeed.value, 3.1415927f);
    EXPECT_FALSE(c.usrConfigEnableAutoBankedTurn.value);
    EXPECT_EQ(c.usrThrottleTrim.value, 0.0f);
    // Construction has written accessory 0, so the first read reports a new value; hull protection
    // was not written and reports none.
    EXPECT_TRUE(c.usrConfigAccessory.read());
    EXPECT_EQ(c.usrConfigAccessory.value, 0);
    EXPECT_FALSE(c.usrConfigHullProtection.read());
    ASSERT_EQ(c.userCommandFilterA.size(), 3);
    EXPECT_EQ(c.userCommandFilterA[1], -0.90599f);
    EXPECT_EQ(c.unusedEigenMatrixXf.size(), 0);
    EXPECT_EQ(c.minAltitude, -1.0e10f);
    EXPECT_EQ(c.maxCountForHighAltitudeGndComputation, 100);
}

// The sets keep all their variants, and the selection copies one of each into the plain member
// beside it.
TEST_F(ConfigManagerTest, TheInitialSelectionFillsTheCurrentMembers)
{
    Mirel::ConfigManager &c = build();
    EXPECT_EQ(c.landingSpeed, 0.5f);
    EXPECT_EQ(c.takeOffHeight, 1.0f);
    EXPECT_EQ(c.usVarianceFilterGain, 0.1f);
    EXPECT_EQ(c.altitudeVarianceThrsdLimit, Eigen::Vector2f(0.1f, 1.0f));
    EXPECT_EQ(c.minVerticalSpeedUser, -1.0f);
    EXPECT_EQ(c.imu_fusion_bias_gain, 5.0e-6f);
    EXPECT_EQ(c.motorsParameters.mass, 0.060f);
    // This member is itself a set, chosen from an outer one, so it still holds the two variants
    // "Default" and "Thrown" for a later choice.
    EXPECT_EQ(c.initialAltitudeSet.variants.size(), 2u);
    EXPECT_TRUE(c.cutOutDetectionConfig.allAxisAcceleroDetection);
    EXPECT_EQ(c.cutOutDetectionConfigSet.variants.size(), 2u);
    EXPECT_TRUE(c.mBlackboxMode.sensorsMinimal);
    EXPECT_FALSE(c.mBlackboxMode.sensors);
}

// The variants that the engine's selections and states look up by name.
TEST_F(ConfigManagerTest, TheShippedTreeHoldsEveryVariantSelectedByName)
{
    Mirel::ConfigManager &c = build();
    // Checks that the listed names are present; further variants in the set are allowed.
    auto has = [](const auto &set, std::initializer_list<const char *> names) {
        for (const char *name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(set.variants.count(name), 1u);
        }
    };
    // The inner names are looked for in every outer variant that the file holds, not just in the
    // listed ones, so an extra outer variant must be complete too.
    auto eachHas = [&has](const auto &outer, std::initializer_list<const char *> outerNames,
                          std::initializer_list<const char *> innerNames) {
        has(outer, outerNames);
        for (const auto &[name, inner] : outer.variants) {
            SCOPED_TRACE(name);
            has(inner, innerNames);
        }
    };
    has(c.landingSpeedSet, {"Normal", "Fast"});
    has(c.minVerticalSpeedUserSet, {"Default", "Takeoff"});
    has(c.minVerticalSpeedSet, {"Normal", "Hull", "Claw"});
    eachHas(c.initialAltitudeSetSet, {"Default", "Wheels"}, {"Default", "Thrown"});
    has(c.initialVerticalSpeedSet, {"Normal", "Thrown"});
    has(c.initialOffsetPressureSet, {"Normal", "Thrown"});
    has(c.kalmanAltitudeInitCovMatrixSet, {"Normal", "Thrown"});
    has(c.ctrlGainPositionSet, {"Default", "Hull", "Wheels"});
    eachHas(c.ctrlGainQuaternionSetSet, {"Default", "Hull", "Wheels"},
            {"Default", "Rescue", "Flip", "Rolling"});
    has(c.gainQuatIdealModelYawSet, {"User", "Demo"});
    has(c.maxPsiRefSet, {"User", "Demo"});
    eachHas(c.maxRRefSetSet, {"Default", "Hull", "Wheels", "Claw"}, {"User", "GoToFix", "Demo"});
    has(c.rpmMaxAttitudeCommandSet, {"Default", "Flip"});
    eachHas(c.maxVerticalAccelerationSetSet, {"Default", "Hull", "Claw"}, {"Default", "Flip"});
    eachHas(c.maxAngularRateRefSetSet, {"Default", "Hull", "Wheels", "Claw"},
            {"Default", "GoToFix", "Flip"});
    eachHas(c.angleRefMaxSetSet, {"Default", "Claw"}, {"Default", "GoToFix", "Flip"});
    eachHas(c.angleRefMaxUserSetSet, {"Default", "Claw"}, {"Min", "Max"});
    eachHas(c.tooMuchAngleSetSet, {"Default", "Hull"}, {"Default", "Landed"});
    has(c.ctrlGainAltitudeSet, {"Default", "Ultrasound", "Takeoff"});
    has(c.imuFusionBiasGainSet, {"Fast", "Slow"});
    has(c.imuFusionAccGainSet, {"Fast", "Slow"});
    has(c.efficiencyLossVzSet, {"Default", "Hull"});
    has(c.dragCoefficientSet, {"Default", "Hull"});
    has(c.swipeRotationSpeedSet, {"Default", "Hull", "Wheels", "Claw"});
    has(c.maxVerticalSpeedSet, {"Default", "Claw"});
    has(c.motorsParametersSet, {"Default", "Claw"});
    has(c.airSpeedLimitSet, {"Min", "Max"});
    // This set has three levels: eachHas covers hull and accessory, and the loops below go down to
    // the innermost names.
    eachHas(c.cutOutDetectionConfigSetSetSet, {"Default", "Hull"}, {"Default", "Wheels", "Claw"});
    for (const auto &[hull, byAccessory] : c.cutOutDetectionConfigSetSetSet.variants)
        for (const auto &[accessory, set] : byAccessory.variants) {
            SCOPED_TRACE(hull + "/" + accessory);
            has(set, {"Enabled", "Disabled"});
        }
}

// Values that a block would divide by, take a modulus of or size a buffer with.
TEST_F(ConfigManagerTest, UnsoundValuesAreRefusedNamingTheKey)
{
    using Change = std::function<void(Mirel::ConfigManager &)>;
    struct Case {
        Change change;
        const char *refusal;
    };
    // Each change breaks one rule in an otherwise sound configuration, so the refusal can be tied
    // to the key it names.
    const Case cases[] = {
        {[](auto &c) { c.airSpeedLimitSet.variants["Min"] = 4.0f; },
         "Parameter airSpeedLimitSet refused : Min must be below Max"},
        {[](auto &c) { c.airSpeedLimitSet.variants.erase("Max"); },
         "Parameter airSpeedLimitSet refused : Min must be below Max"},
        {[](auto &c) { c.zSpeedLimit.setConstant(1.0f); },
         "Parameter zSpeedLimit refused : its two ends must differ"},
        {[](auto &c) { c.horzSpeedThreshold.setConstant(0.5f); },
         "Parameter horzSpeedThreshold refused : its two ends must differ"},
        {[](auto &c) { c.maxHeadingSpeed = c.minHeadingSpeed; },
         "Parameter maxHeadingSpeed refused : must be above minHeadingSpeed"},
        {[](auto &c) { c.dragCoefficientSet.variants["Hull"].y() = 0.0f; },
         "Parameter dragCoefficientSet refused : x and y must not be zero"},
        {[](auto &c) { c.motorsBrushModel.A[1] = 0.0f; },
         "Parameter motorsBrushModel refused : no A may be zero"},
        {[](auto &c) { c.motorsBrushModel.C[3] = 0.0f; },
         "Parameter motorsBrushModel refused : no C may be zero"},
        {[](auto &c) { c.motorsBrushModel.motorsPwmMax[0] = 0.0f; },
         "Parameter motorsBrushModel refused : no motorsPwmMax may be zero"},
        {[](auto &c) { c.cutoutBufferSize = 0; },
         "Parameter cutoutBufferSize refused : must be at least 1"},
        {[](auto &c) { c.ultrasoundDefectiveBufferSize = 0; },
         "Parameter ultrasoundDefectiveBufferSize refused : must be at least 1"},
        {[](auto &c) { c.verticalModelMotorHistorySize = 0; },
         "Parameter verticalModelMotorHistorySize refused : must be at least 1"},
        {[](auto &c) { c.aerodynamicTorqueMotorHistorySize = 0; },
         "Parameter aerodynamicTorqueMotorHistorySize refused : must be at least 1"},
        {[](auto &c) {
             // Both tables are emptied together so that their lengths still agree and the zero
             // length alone is at fault; the next case makes the lengths differ.
             c.batteryPercentageTableVoltage.resize(0);
             c.batteryPercentageTablePercentage.resize(0);
         },
         "Parameter batteryPercentageTableVoltage refused : the voltage and percentage tables "
         "must be of one length, above 0"},
        {[](auto &c) { c.batteryPercentageTableVoltage.conservativeResize(2); },
         "Parameter batteryPercentageTableVoltage refused : the voltage and percentage tables "
         "must be of one length, above 0"},
        {[](auto &c) { c.landingSpeedSet.variants["Fast"] = 0.0f; },
         "Parameter landingSpeedSet refused : Fast must be above 0"},
    };
    Mirel::ConfigManager &c = build();
    for (const Case &one : cases) {
        SCOPED_TRACE(one.refusal);
        // The fetch gives back the sound values of the files before each fault.
        ASSERT_EQ(c.fetchAllParameters(), 0);
        // Were a change to survive the fetch, this would stop the test here instead of blaming the
        // next case.
        ASSERT_EQ(c.checkParameters(), 0);
        one.change(c);
        // Two cases expect the same airSpeedLimitSet text and two the same battery text, so
        // without clearing the count would reach 2.
        qlog_record_clear();
        EXPECT_EQ(c.checkParameters(), -EINVAL);
        EXPECT_EQ(countLogged(LOG_ERR, one.refusal), 1);
    }
}

// The zero has the right type and passes the fetch, so it is the later check that ends the
// program, with "Invalid argument".
TEST_F(ConfigManagerTest, AnUnsoundValueEndsTheProgramAtStart)
{
    variantValues("cutoutBufferSize = 0;\n");
    EXPECT_EXIT(build(), ::testing::ExitedWithCode(1),
                "Parameter cutoutBufferSize refused : must be at least 1(.|\n)*Parameters check "
                "ended with error Invalid argument, exiting Nimbral");
}

} // namespace
