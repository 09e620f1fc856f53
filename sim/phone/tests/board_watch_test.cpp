#include "board_watch.h"
#include "phone_flight.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "board_tree.h"

namespace
{

TEST(BoardWatch, AStatusLineGivesThePlantState)
{
    sim_phone::PlantState s;
    ASSERT_TRUE(sim_phone::parse_status_line(
        "t=12.500 pos=0.100,-0.200,-0.950 vel=0.300,0.000,-0.400 rpy=0.0100,-0.0200,1.5700 "
        "rates=0.0000,-0.6000,0.8000 rpm=9000,9100,9200,9300 vbat=3.950 amps=2.10 "
        "charge=0.9900 contact=0 height=0.965 led=-",
        s));
    EXPECT_DOUBLE_EQ(s.time_s, 12.5);
    EXPECT_DOUBLE_EQ(s.yaw, 1.57);
    EXPECT_DOUBLE_EQ(s.speed_m_s, 0.5);
    EXPECT_DOUBLE_EQ(s.rate_rad_s, 1.0);
    EXPECT_DOUBLE_EQ(s.rpm[3], 9300);
    EXPECT_EQ(s.contact, 0);
    EXPECT_DOUBLE_EQ(s.height_m, 0.965);
    EXPECT_FALSE(sim_phone::parse_status_line("t=1.0 pos=", s));
}

// A run file: its header, a NUL, then records of the header's fields.
void write_run(const std::string &path, const std::vector<int32_t> &altitudes_mm)
{
    std::ofstream out(path, std::ios::binary);
    out << R"({"version":"1","details_headers":[{"name":"time","type":"integer","size":4},)"
           R"({"name":"flying_state","type":"integer","size":1},)"
           R"({"name":"altitude","type":"integer","size":4}]})";
    out.put('\0');
    for (int32_t mm : altitudes_mm) {
        char record[9] = {};
        memcpy(record + 5, &mm, 4);
        out.write(record, sizeof record);
    }
    out.write("abc", 3); // a record being written
}

TEST(BoardWatch, TheFlightLogGivesTheLastRecordsAltitude)
{
    testing_board::BoardTree tree;
    tree.mkdir("/data/ftp/internal_000/academy");
    EXPECT_EQ(sim_phone::newest_flight_log(tree.root()), "");
    std::string path = tree.path("/data/ftp/internal_000/academy/0a5c_x.pud.temp");
    write_run(path, {});
    EXPECT_EQ(sim_phone::newest_flight_log(tree.root()), path);
    EXPECT_FALSE(sim_phone::flight_log_altitude(path));
    write_run(path, {120, 987});
    auto altitude = sim_phone::flight_log_altitude(path);
    ASSERT_TRUE(altitude);
    EXPECT_DOUBLE_EQ(*altitude, 0.987);
}

TEST(BoardWatch, TheTakeOffHeightIsTheVariantsChoiceOfTheCommonSet)
{
    testing_board::BoardTree tree;
    tree.write("/etc/nimbral/common/root.cfg",
               "takeOffHeightSet = (\n    \"takeOffHeight\",\n    (\"Default\", 1.0),\n"
               "    (\"Low\", 0.6)\n);\n");
    EXPECT_DOUBLE_EQ(sim_phone::configured_takeoff_height(tree.root(), "brick", 2), 1.0);
    tree.write("/etc/nimbral/brick/root.cfg", "takeOffHeight = \"Low\";\n");
    EXPECT_DOUBLE_EQ(sim_phone::configured_takeoff_height(tree.root(), "brick", 2), 0.6);
    tree.write("/etc/nimbral/brick/root.cfg", "takeOffHeight = \"High\";\n");
    EXPECT_DOUBLE_EQ(sim_phone::configured_takeoff_height(tree.root(), "brick", 2), 2);
}

} // namespace
