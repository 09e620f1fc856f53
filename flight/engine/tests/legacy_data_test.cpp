/*
 * Checks the table of legacy names that Mirel::LegacyData publishes into a DataManager. The
 * fixture points the engine data at a local sample and a local command. The three declare calls
 * then bind names to addresses inside those records and inside the engine data, copying nothing.
 * The tests read the result from two sides: through the store's own tables and counters, and
 * through pointers obtained as a consuming block would obtain them. Several tests compare
 * addresses, because a name bound to a copy would still have the right type and yet never follow
 * its variable.
 */
#include "mirel_legacy_data.h"

#include "legacy_names.h"
#include "engine_takedown.h"
#include "libvar_global_manager.h"
#include "nimbral_log_records.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

// Stands for a consuming block in the tests that read through the store. It differs in name and
// role from the legacyDm node that publishes, so its accesses are recorded as those of another
// node.
const Node block{"HeightEstimator", NodeRole::Internal, LinkType::Synchronous};

// Members are destroyed in reverse order of declaration, so legacy, which was given the address of
// store, goes before the store does. Keep store declared above legacy.
class LegacyDataTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The log is emptied first, so the tests that count or collect lines see none from an
        // earlier test.
        qlog_record_clear();
        Libvar::GlobalManager::getInstance().createLocalManager("data_manager");
        data = engineTakedown::engineData();
        // Both pointers must be set before any declare call. The names starting with
        // hal_sensors_data and hal_sensors_cmd are bound to addresses inside the records these
        // pointers lead to, and the tests compare those addresses with sample and command.
        data->acquisition = &sample;
        data->command = &command;
        legacy = std::make_unique<Mirel::LegacyData>(&store, data, nullptr);
    }

    void declareAll()
    {
        legacy->declareHalSensorsData();
        legacy->declareHalSensorsCmd();
        legacy->declareRunTimeData();
    }

    // Asks for a legacy name as an input of the block node and returns the address the store holds
    // for it. Call it after the declarations. Asked for first, the name gets a binding of its own
    // and the later declaration fails, which the last test of this file does on purpose.
    template <typename T> T *input(const std::string &name)
    {
        return store.get<T>(block, DataKey("legacy", name), DataUsage::Input, DataKind::Var);
    }

    HAL_acquisition_t sample{};
    HAL_command_t command{};
    DataManager store;
    Mirel::DataImpl *data = nullptr;
    std::unique_ptr<Mirel::LegacyData> legacy;
};

TEST_F(LegacyDataTest, PublishesExactlyTheLegacyNamesEachOnceByLegacyDm)
{
    declareAll();
    // 159 is the sum of the three groups: 10 for the sensors, 5 for the commands and 144 for the
    // run-time data. A name added to one group changes this total, the count of its group and the
    // ordered list.
    EXPECT_EQ(store.dataTable.size(), 159u);
    for (const auto &[key, datum] : store.dataTable) {
        SCOPED_TRACE(key.path);
        EXPECT_EQ(key.nameSpace, "legacy");
        EXPECT_EQ(datum->kind, DataKind::Var);
        const auto &records = store.usageTable.at(key);
        // Fatal on purpose: the lines below index records[0], which needs at least one record.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].node.name, "legacyDm");
        EXPECT_EQ(records[0].node.role, NodeRole::Source);
        EXPECT_EQ(records[0].usage, DataUsage::Output);
    }
    EXPECT_EQ(store.errorCount, 0);
    EXPECT_EQ(store.warningCount, 0);
    EXPECT_EQ(store.checkConsistency(), 0);
    EXPECT_EQ(countLogged(LOG_WARNING, "Data legacy/estimator_v_horz_m_s is output more than once"),
              0);
}

TEST_F(LegacyDataTest, DeclaresTheNamesInTheirOrder)
{
    declareAll();
    std::vector<std::string> declared;
    // The store's debug lines serve as the record of the order, since each declaration logs its
    // name between this prefix and suffix. For a line "Data legacy/wff is used as Output by
    // legacyDm (Source, Synchronous)" the substring keeps "wff". Changing the wording of that log
    // line empties the list and fails the test.
    const std::string prefix = "Data legacy/";
    const std::string suffix = " is used as Output by legacyDm (Source, Synchronous)";
    for (const LoggedLine &line : nimbralLog())
        if (line.priority == LOG_DEBUG && line.text.starts_with(prefix) &&
            line.text.ends_with(suffix))
            declared.push_back(
                line.text.substr(prefix.size(), line.text.size() - prefix.size() - suffix.size()));
    EXPECT_EQ(declared, std::vector<std::string>(std::begin(legacyNamesInOrder),
                                                 std::end(legacyNamesInOrder)));
    // The order check relies on the log alone, so the same names are also looked up in the store.
    for (const char *name : legacyNamesInOrder)
        EXPECT_TRUE(store.exists(DataKey("legacy", name))) << name;
}

TEST_F(LegacyDataTest, EachNameCarriesTheTypeOfItsStorage)
{
    declareAll();
    const std::pair<const char *, const char *> cases[] = {
        {"hal_sensors_data", "HAL_acquisition_t"},
        {"hal_sensors_data.timestamp", "int64_t"},
        {"hal_sensors_data.HAL_BLDC_result", "HAL_BLDC_result_t"},
        {"hal_sensors_data.HAL_ultrasound_SI", "HAL_ultrasound_SI_t"},
        {"hal_sensors_data.VBUS_state", "int32_t"},
        {"hal_sensors_cmd", "HAL_command_t"},
        {"hal_sensors_cmd.command", "HAL_BLDC_motor_command_t"},
        {"hal_sensors_cmd.ultrasound_mode", "uint8_t"},
        {"data_for_vision", "DataForVision"},
        {"data_from_vision", "DataFromVision"},
        {"sensorVCamSpeedData", "VCamSpeedData"},
        {"dataForCarpetDetection", "VisionCarpetDetection"},
        {"estimator_r_body_to_local", "Matrix3f"},
        {"estimator_attitude_quaternion", "Quaternion<float>"},
        {"alt_compute_pressure", "AltitudeComputationData"},
        {"mAlertMessages", "AlertMessages"},
        {"controller_control_gains", "ControlGains"},
        {"demo_input_parameters", "demo_data_t"},
        {"video_gyro_x_unbias", "std::vector<float>"},
        {"nullVect4f", "Vector4f"},
        {"w2u", "MatrixXf"},
        {"wff", "VectorXf"},
        {"identityFilterA", "Vector2f"},
        {"controller_current_state", "uint32_t"},
        {"usr_cmd_flag", "uint8_t"},
        {"client_debug_data3", "int8_t"},
        {"state_control_anim_script", "int32_t"},
        {"usr_config_flight_without_shell", "bool"},
        {"controllerHeightInput", "float"},
        {"estCosThetaCosPhi", "float"},
    };
    for (const auto &[name, type] : cases)
        EXPECT_EQ(store.datum(DataKey("legacy", name)).typeName(), type) << name;
}

TEST_F(LegacyDataTest, DestroyingTheStoreLeavesTheBoundVariablesAlone)
{
    {
        // Deleting storage it does not own would be caught here by the address sanitizer.
        DataManager local;
        // Built after the store in the same scope, so it is destroyed before it. When the scope
        // closes, the store releases its entries while data and sample live on in the fixture.
        Mirel::LegacyData declarations(&local, data, nullptr);
        declarations.declareHalSensorsData();
        declarations.declareHalSensorsCmd();
        declarations.declareRunTimeData();
    }
    data->estimator_altitude = 2.5f;
    sample.HAL_fifo_size = 3;
    EXPECT_EQ(data->estimator_altitude, 2.5f);
    // A vector owns heap memory, so an entry that wrongly deleted its target would show here
    // sooner than in a plain float. It must still hold its one element.
    EXPECT_EQ(data->video_gyro_x_unbias.value.size(), 1u);
}

TEST_F(LegacyDataTest, EachDeclarationCoversItsOwnNames)
{
    struct Case {
        void (Mirel::LegacyData::*declare)();
        size_t count;
        const char *oneName;
    } cases[] = {
        {&Mirel::LegacyData::declareHalSensorsData, 10, "hal_sensors_data.VBUS_state"},
        {&Mirel::LegacyData::declareHalSensorsCmd, 5, "hal_sensors_cmd.HAL_leds_command"},
        {&Mirel::LegacyData::declareRunTimeData, 144, "wff"},
    };
    // The groups are declared one after the other into the same store, so the expected size
    // accumulates: 10, then 15, then 159. A name shared by two groups would leave the table short
    // of the running total.
    size_t total = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oneName);
        (legacy.get()->*c.declare)();
        total += c.count;
        EXPECT_EQ(store.dataTable.size(), total);
        EXPECT_TRUE(store.exists(DataKey("legacy", c.oneName)));
    }
}

TEST_F(LegacyDataTest, SubDataShareTheAddressesOfTheirRecords)
{
    declareAll();
    auto *whole = input<HAL_acquisition_t>("hal_sensors_data");
    EXPECT_EQ(whole, &sample);
    // A first member has the address of its record, so these pairs differ in type but not in
    // address. The casts to void pointers make them comparable. Moving another member to the front
    // of one of these structures breaks the test.
    EXPECT_EQ(static_cast<void *>(input<int32_t>("hal_sensors_data.number_HAL_read_call")),
              static_cast<void *>(whole));
    EXPECT_EQ(
        static_cast<void *>(input<float>("hal_sensors_data.HAL_ultrasound_SI.altitude")),
        static_cast<void *>(input<HAL_ultrasound_SI_t>("hal_sensors_data.HAL_ultrasound_SI")));
    EXPECT_EQ(static_cast<void *>(input<HAL_BLDC_motor_command_t>("hal_sensors_cmd.command")),
              static_cast<void *>(input<HAL_command_t>("hal_sensors_cmd")));
    EXPECT_EQ(input<int64_t>("hal_sensors_data.timestamp"), &sample.timestamp);

    float *pressure = input<float>("hal_sensors_data.HAL_pressure_SI.pressure");
    // Writing to the sample after the pointer was obtained shows that the pointer reads live
    // storage and not a value taken at the declaration.
    sample.HAL_pressure_SI.pressure = 101325.0f;
    EXPECT_EQ(*pressure, 101325.0f);
}

TEST_F(LegacyDataTest, SecondNamesReachTheSameStorage)
{
    declareAll();
    float *cosines = input<float>("estCosThetaCosPhi");
    // estCosThetaCosPhi is a second name for element (2, 2) of the rotation matrix. Writing 0.75
    // there shows through the pointer, while writing 0.5 to the neighbour (1, 2) must leave it at
    // 0.75. This catches a name bound to the wrong element.
    data->estimator_r_body_to_local(2, 2) = 0.75f;
    EXPECT_EQ(*cosines, 0.75f);
    data->estimator_r_body_to_local(1, 2) = 0.5f;
    EXPECT_EQ(*cosines, 0.75f);

    EXPECT_EQ(input<float>("controllerHeightInput"), &data->controller_h.value);
    EXPECT_EQ(input<VisionCarpetDetection>("dataForCarpetDetection"),
              &data->data_for_carpet_detection.value);
    EXPECT_EQ(input<std::vector<float>>("video_gyro_z_unbias"), &data->video_gyro_z_unbias.value);
    EXPECT_EQ(input<Mirel::DataImpl::Vector3f>("estimator_v_horz_m_s"),
              &data->estimator_v_horz_m_s);
    // flipType exists in the engine data but has no legacy name, so a lookup must fail.
    EXPECT_FALSE(store.exists(DataKey("legacy", "flipType")));
}

TEST_F(LegacyDataTest, DeclaringTwiceWarnsOncePerNameAndStaysConsistent)
{
    declareAll();
    // Drops the lines of the first declaration, so the counts below belong to the second one.
    qlog_record_clear();
    legacy->declareRunTimeData();
    // One warning for each of the 144 run-time names, and no error, because the address is the
    // same as before. A different address counts as an error, as the last test shows.
    EXPECT_EQ(store.warningCount, 144);
    EXPECT_EQ(store.errorCount, 0);
    EXPECT_EQ(
        countLogged(LOG_WARNING, "Trying to Re-bind legacy/usr_cmd_yaw to the same reference"), 1);
    EXPECT_EQ(countLogged(LOG_WARNING, "Trying to Re-bind legacy/estCosThetaCosPhi to the same "
                                       "reference"),
              1);
    EXPECT_EQ(store.dataTable.size(), 159u);
    for (const auto &[key, records] : store.usageTable)
        EXPECT_EQ(records.size(), 1u) << key.path;
    EXPECT_EQ(store.checkConsistency(), 0);
}

TEST_F(LegacyDataTest, ShorthandsUseTheirNodeNamespaceAndKind)
{
    float value = 0.0f;
    legacy->bindLegacy(&value, "someValue");
    legacy->bindLegacyConfig(&value, "someParameter");
    // One filter is bound under two names, so both must give the same address. It is found below
    // through the A name and holds the two values 1 and 0.
    legacy->bindLegacyConfig(&legacy->passThroughFilter, "yawRateLookAtFilterB");
    legacy->bindLegacyConfig(&legacy->passThroughFilter, "yawRateLookAtFilterA");

    DataKey parameter("legacy_config", "someParameter");
    EXPECT_EQ(store.datum(parameter).kind, DataKind::Config);
    EXPECT_EQ(store.usageTable.at(parameter)[0].node.name, "legacyCm");
    EXPECT_EQ(store.datum(DataKey("legacy", "someValue")).kind, DataKind::Var);
    EXPECT_EQ(store.get<float>(block, "legacy_config", "someParameter", DataKind::Config), &value);
    auto *shared = store.get<Mirel::DataImpl::VectorXf>(block, "legacy_config",
                                                        "yawRateLookAtFilterA", DataKind::Config);
    EXPECT_EQ(shared, &legacy->passThroughFilter);
    EXPECT_EQ(*shared, (Mirel::DataImpl::VectorXf(2) << 1.0f, 0.0f).finished());
    EXPECT_EQ(store.errorCount, 0);
}

TEST_F(LegacyDataTest, ABlockThatBoundANameFirstMakesItsDeclarationFail)
{
    // This read comes before the declarations, so the store already holds another reference for
    // the name when LegacyData tries to bind its own. That one name fails with an error, and from
    // then on the consistency check returns -EINVAL.
    input<float>("estimator_altitude");
    declareAll();
    EXPECT_EQ(
        countLogged(LOG_ERR, "Trying to re-bind legacy/estimator_altitude to a new reference"), 1);
    EXPECT_EQ(store.errorCount, 1);
    EXPECT_EQ(store.checkConsistency(), -EINVAL);
}

} // namespace
