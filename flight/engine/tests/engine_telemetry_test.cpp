/*
 * Checks which engine variables the blackbox records, in what order and with what values. Most
 * cases choose the groups themselves: record() puts them in the configuration, lets the engine
 * fill the test's own registry and completes it, then the case reads the header or the entries.
 * The last case reads the engine's own recorder, built from the shipped configuration, through the
 * NIMBRAL calls after a step.
 */
#include "engine_fixture.h"
#include "mirel_config_manager.h"
#include "tlmb_logger.h"

#include <algorithm>

namespace
{

// The engine's entries of the groups set in a test, in a registry of the test's own.
class EngineTelemetryTest : public EngineTest
{
  protected:
    void TearDown() override
    {
        for (DataEntryBase *entry : registry.ordered)
            delete entry;
    }

    void record(const BlackboxMode &mode)
    {
        // The groups reach registerTelemetry through the configuration singleton, so they are set
        // first. The takedown deletes that singleton, so the mode does not last into the next
        // case.
        Mirel::ConfigManager::get()->mBlackboxMode = mode;
        engine->registerTelemetry(registry);
        TlmbLogger(&registry).completeRegistry();
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> list;
        for (const DataEntryBase *entry : registry.ordered)
            list.push_back(entry->name);
        return list;
    }

    Registry registry;
};

const std::string buildInfos = "-- Build infos\n"
                               "product:  Mirel\n"
                               "name:     ???\n"
                               "version:  \n"
                               "date:     \n"
                               "time:     \n"
                               "compiler: \n"
                               "-- Navdata infos\n";

TEST_F(EngineTelemetryTest, NoGroupGivesAnEmptyRecord)
{
    record(BlackboxMode{});
    EXPECT_EQ(Mirel::blackboxHeader(registry),
              buildInfos + "nentries: 0\ndatasize: 4\ntypes: \ntitles: \n-- Data\n");
}

// The step counter and the sample time, both recorded as floats.
TEST_F(EngineTelemetryTest, TheTimestampGroupRecordsStepAndTime)
{
    BlackboxMode mode{};
    mode.timestamp = true;
    record(mode);
    EXPECT_EQ(Mirel::blackboxHeader(registry),
              buildInfos + "nentries: 2\ndatasize: 4\ntypes: TYPES_INT32, TYPES_INT64\n"
                           "titles: nimbralIndex, time_us\n-- Data\n");
    sample.timestamp = 3000000;
    step();
    step();
    // An entry reads its variable when asked, so the two steps run after the registry was
    // completed still count. A float holds 3000000 exactly, as it is below 2^24, so plain equality
    // is enough.
    EXPECT_EQ(registry.ordered[0]->getValueAsFloat(), 2.0f);
    EXPECT_EQ(registry.ordered[1]->getValueAsFloat(), 3000000.0f);
}

TEST_F(EngineTelemetryTest, AHeightNamedByTwoGroupsIsRecordedOnceInByteOrder)
{
    BlackboxMode mode{};
    mode.internal = true;
    mode.height = true;
    record(mode);
    std::vector<std::string> heights;
    for (const std::string &name : names())
        if (name.rfind("height_", 0) == 0)
            heights.push_back(name);
    // Capitals come before small letters in byte order, so REF precedes vision. A height recorded
    // once per group would lengthen the list.
    EXPECT_EQ(heights, (std::vector<std::string>{"height_EST_m", "height_INPUT_m", "height_REF_m",
                                                 "height_vision_m"}));
}

TEST_F(EngineTelemetryTest, EveryGroupGivesEightySixEntries)
{
    BlackboxMode mode{};
    mode.internal = mode.sensorsMinimal = mode.sensors = mode.actuators = mode.api = true;
    mode.height = mode.magicCarpet = mode.timestamp = mode.fvt5_default = mode.fvt5_debug = true;
    record(mode);
    EXPECT_EQ(registry.ordered.size(), 86u);
    EXPECT_TRUE(std::is_sorted(registry.ordered.begin(), registry.ordered.end(),
                               [](auto *a, auto *b) { return a->name < b->name; }));
}

// The engine as built from the shipped configuration: the minimal sensors only.
TEST_F(EngineTest, TheBlackboxRecordsTheShippedGroupAfterTheStep)
{
    const std::string header = engine->blackboxRecorder()->header;
    EXPECT_NE(header.find("nentries: 12\n"), std::string::npos);
    // The copy call takes no length, so a wrong size must end the case before it writes into the
    // buffer of header.size() characters.
    ASSERT_EQ(NIMBRAL_get_bbox_header_size(), static_cast<int>(header.size()));
    std::string copy(header.size(), '\0');
    NIMBRAL_get_bbox_header(copy.data());
    EXPECT_EQ(copy, header);

    // Twelve floats of 4 bytes, asserted because the record is written into values[12].
    ASSERT_EQ(NIMBRAL_get_bbox_record_size(), 48);
    sample.HAL_vbat_SI.vbat_V = 3.9f;
    sample.baro_temperature = 21.25;
    step();
    float values[12];
    NIMBRAL_get_bbox_record(values);
    Registry &registry = *engine->blackboxRecorder()->registry;
    // The record follows the registry's order, so index i names the entry and finds its value.
    for (size_t i = 0; i < 12; i++) {
        if (registry.ordered[i]->name == "battery_HAL") {
            EXPECT_EQ(values[i], 3.9f);
        }
        if (registry.ordered[i]->name == "sensor_barometer_temperature_degC") {
            EXPECT_EQ(values[i], 21.25f);
        }
    }

    // Too late: the registry is complete.
    float late = 1.0f;
    registry.add("late_entry", &late);
    // A thirteenth float would make it 52.
    EXPECT_EQ(NIMBRAL_get_bbox_record_size(), 48);
}

} // namespace
