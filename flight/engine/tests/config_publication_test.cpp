/*
 * Checks that the data store hands blocks the configuration members themselves and not copies.
 * Names are looked up in the store's table and the stored address is compared with that of the
 * member, so a later selection is seen through a pointer bound earlier. The last test starts an
 * engine of its own to see how names without a publisher are treated at start-up.
 */
#include "engine_fixture.h"

#include "data_manager_singleton.h"
#include "fresh_process.h"
#include "mirel_config_manager.h"
#include "mirel_legacy_data.h"

#include <gtest/gtest.h>

namespace
{

class ConfigPublicationTest : public EngineTest
{
  protected:
    // Uses find, so that asking for an absent name gives null and leaves the table as it was.
    DataBase *datum(const std::string &name, const char *space = "legacy_config")
    {
        auto &table = Generic::DataManagerSingleton::get()->dataTable;
        auto found = table.find(DataKey(space, name));
        return found == table.end() ? nullptr : found->second;
    }

    // The datum of that name holds the type T and points at the storage.
    template <typename T> void expectBound(const std::string &name, const T &storage)
    {
        SCOPED_TRACE(name);
        DataBase *d = datum(name);
        ASSERT_NE(d, nullptr);
        // The cast below is valid only when the type codes agree, so both assertions must come
        // first. A failed one leaves this helper alone, and the remaining names are still checked.
        ASSERT_EQ(d->typeCode, DataTypeTraits<T>::code);
        EXPECT_EQ(static_cast<Data<T> *>(d)->value, &storage);
        EXPECT_EQ(d->kind, DataKind::Config);
    }

    Mirel::ConfigManager &config() const { return *Mirel::ConfigManager::get(); }
};

// Expanding the catalogue gives one check for each key: under its own name, under the name given
// in the entry, or for its absence. The type T is deduced from the member, so a datum published
// with another type fails.
TEST_F(ConfigPublicationTest, EveryPublishedKeyIsTheMemberItself)
{
    Mirel::ConfigManager &c = config();
#define PUBLISHED(key, ...) expectBound(#key, c.key);
#define RENAMED(key, Type, name) expectBound(name, c.key);
#define UNPUBLISHED(key, ...) EXPECT_EQ(datum(#key), nullptr);
    // The argument order is published, renamed, unpublished; swapping two would apply the wrong
    // check to a whole group.
    MIREL_CONFIG_CATALOGUE(PUBLISHED, RENAMED, UNPUBLISHED)
#undef PUBLISHED
#undef RENAMED
#undef UNPUBLISHED
    for (const char *renamedKey : {"maxBackAngle", "blackboxModeSet", "filterGyrosBiasBCoef"})
        EXPECT_EQ(datum(renamedKey), nullptr) << renamedKey;
}

TEST_F(ConfigPublicationTest, TheOtherNamesAreBoundToTheirStorage)
{
    size_t published = 0;
    // Adds the comparison as 0 or 1, counting the entries of this name space alone.
    for (const auto &[key, d] : Generic::DataManagerSingleton::get()->dataTable)
        published += key.nameSpace == "legacy_config";
    EXPECT_EQ(published, 361u);

    expectBound("landingSpeed", config().landingSpeed);
    expectBound("angleRefMaxUser", config().angleRefMaxUser);
    expectBound("cutOutDetectionConfigSet", config().cutOutDetectionConfigSet);
    expectBound("pressureDriftBufferLength", config().pressureDriftBufferLength);
    expectBound("maxCountForAltitudeInitAtTakeoff", config().maxCountForAltitudeInitAtTakeoff);
    // User settings arrive through an input wrapper, and it is the value inside it that is
    // published.
    expectBound("usrConfigMaxTilt", config().usrConfigMaxTilt.value);
    expectBound("usrConfigEnableAutoBankedTurn", config().usrConfigEnableAutoBankedTurn.value);
    expectBound("usrConfigAccessory", config().usrConfigAccessory.value);
    expectBound("usrConfigHullProtection", config().usrConfigHullProtection.value);
    expectBound("motorsBrushModel.motorsPwmMax0", config().motorsBrushModel.motorsPwmMax[0]);
    for (const char *name :
         {"gpsSpeedDownGndDetectFilterBCoeff", "gpsSpeedDownGndDetectFilterACoeff",
          "yawRateLookAtFilterB", "yawRateLookAtFilterA"})
        expectBound(name, engine->legacyData()->passThroughFilter);
    // The four names share one vector. As both the B and the A coefficients, (1, 0) makes the
    // output equal the input.
    EXPECT_EQ(engine->legacyData()->passThroughFilter, Eigen::Vector2f(1.0f, 0.0f));
}

// A block binds once; a selection that writes the member is what the block reads next.
TEST_F(ConfigPublicationTest, ABlockSeesASelectionWithoutBindingAgain)
{
    Node block{"HeightLoopController", NodeRole::Internal, LinkType::Synchronous};
    // The pointer is taken once, before the selection; 1.0 read through it afterwards proves that
    // it still leads to the live member.
    float *landingSpeed = Generic::DataManagerSingleton::get()->get<float>(
        block, DataKey("legacy_config", "landingSpeed"), DataUsage::Input, DataKind::Config);
    config().landingSpeed = config().landingSpeedSet.select("Fast");
    EXPECT_EQ(*landingSpeed, 1.0f);
}

TEST_F(ConfigPublicationTest, MarkingAnAbsentNameIsLoggedAndChangesNothing)
{
    DataManager &store = *Generic::DataManagerSingleton::get();
    int errors = store.errorCount;
    engine->legacyData()->allowUnusedConfig("noSuchParameter");
    EXPECT_EQ(
        countLogged(LOG_ERR,
                    "Could not set property of non-existent data legacy_config/noSuchParameter"),
        1);
    // The refusal is logged but not counted, so it cannot by itself make the store inconsistent.
    EXPECT_EQ(store.errorCount, errors);
    engine->legacyData()->allowUnusedConfig("landingSpeed");
    EXPECT_EQ(datum("landingSpeed")->unusedAllowed, 1);
}

// The death case builds its own engine with a block that reads names nothing publishes.
TEST(ConfigPublicationStartUp, AMarkedUnpublishedNamePassesAndAnUnmarkedOneEndsStartUp)
{
    testing_board::BoardTree tree;
    installShippedConfig(tree);
    // Static storage lets the lambdas use these without captures and keeps them alive until the
    // process exits.
    static HAL_acquisition_t sample{};
    static HAL_command_t command{};
    static const char *unmarked = nullptr;
    auto buildWithReads = [](const char *other) {
        unmarked = other;
        // The hook runs while NIMBRAL_new is building the engine, so the reads are registered
        // before the store is checked for consistency. Other traced calls are ignored.
        traceStubs::onCall() = [](const std::string &name) {
            if (name != "ControllerManagerImpl::ControllerManagerImpl")
                return;
            Node block{"QuadEventDetectionController", NodeRole::Internal, LinkType::Synchronous};
            DataManager &store = *Generic::DataManagerSingleton::get();
            // This name has no source but is marked as allowed to be unused, so it should leave a
            // log line and let start-up finish.
            store.get<float>(block, DataKey("legacy_config", "smartBatteryIsUsed"),
                             DataUsage::Input, DataKind::Config);
            if (unmarked != nullptr)
                store.get<float>(block, DataKey("legacy_config", unmarked), DataUsage::Input,
                                 DataKind::Config);
        };
        NIMBRAL_new(&sample, &command, nullptr, "not_supported", 0, "brick", "default");
        bool passed = qlog_record_logged("Data legacy_config/smartBatteryIsUsed is unused");
        // Code 2 tells a start-up that finished without the expected line from one that ended
        // itself with code 1.
        exit(passed ? 0 : 2);
    };
    // A new process, not a fork: what an earlier case of this process built stays built.
    testing_board::death_tests_in_a_new_process();
    EXPECT_EXIT(buildWithReads(nullptr), ::testing::ExitedWithCode(0), "");
    // The second name has no publisher and no mark, so the engine must end before the exit above
    // is reached.
    EXPECT_EXIT(buildWithReads("useAeroTorque"), ::testing::ExitedWithCode(1),
                "Could not find source of data legacy_config/useAeroTorque(.|\n)*Data Manager not "
                "consistent");
}

} // namespace
