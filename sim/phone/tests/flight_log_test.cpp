/*
 * Writes small run files byte by byte into a temporary board tree and checks what the flight log
 * reader makes of them. One test finds the newest log, reads it, looks up columns and last values,
 * and exports it as CSV. The other feeds the reader malformed files and expects a refusal with an
 * error naming the file.
 */
#include "flight_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "board_tree.h"

namespace
{

struct Record {
    uint32_t time_ms;
    uint8_t flying_state;
    int32_t altitude_mm;
    float speed;
};

// A run file: its header, a NUL, then records of the header's fields, and a record being
// written.
void write_run(const std::string &path, const std::vector<Record> &records)
{
    std::ofstream out(path, std::ios::binary);
    out << R"({"version":"1.2","details_headers":[{"name":"time","type":"integer","size":4},)"
           R"({"name":"flying_state","type":"integer","size":1},)"
           R"({"name":"altitude","type":"integer","size":4},)"
           R"({"name":"speed_vx","type":"float","size":4}]})";
    out.put('\0');
    for (const Record &r : records) {
        // The fields are copied one by one because the file's records are packed: 4 + 1 + 4 + 4 =
        // 13 bytes, with no padding after the one-byte state as the struct may have.
        char bytes[13];
        memcpy(bytes, &r.time_ms, 4);
        memcpy(bytes + 4, &r.flying_state, 1);
        memcpy(bytes + 5, &r.altitude_mm, 4);
        memcpy(bytes + 9, &r.speed, 4);
        out.write(bytes, sizeof bytes);
    }
    // Three bytes are less than the 13 of a whole record, so the reader must drop them.
    out.write("abc", 3);
}

TEST(FlightLog, EveryWholeRecordByItsFields)
{
    testing_board::BoardTree tree;
    tree.mkdir("/data/ftp/internal_000/academy");
    EXPECT_EQ(sim_phone::newest_flight_log(tree.root()), "");
    std::string path = tree.path("/data/ftp/internal_000/academy/0a5c_x.pud.temp");
    write_run(path, {});
    EXPECT_EQ(sim_phone::newest_flight_log(tree.root()), path);
    sim_phone::FlightLog log;
    std::string error;
    ASSERT_TRUE(sim_phone::read_flight_log(path, log, error)) << error;
    EXPECT_TRUE(log.records.empty());
    EXPECT_FALSE(log.last("altitude"));

    // The same log is read into again: 4 fields below, not 8, show that a read replaces what it
    // held.
    write_run(path, {{0, 0, 0, 0}, {500, 3, 987, -0.25f}});
    ASSERT_TRUE(sim_phone::read_flight_log(path, log, error)) << error;
    ASSERT_EQ(log.fields.size(), 4u);
    EXPECT_EQ(log.fields[3].name, "speed_vx");
    EXPECT_EQ(log.fields[3].type, "float");
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.column("flying_state"), 1);
    EXPECT_EQ(log.column("battery_level"), -1);
    EXPECT_DOUBLE_EQ(*log.last("altitude"), 987);
    EXPECT_DOUBLE_EQ(*log.last("flying_state"), 3);
    // -0.25 is exact in a float, so widening it to double loses nothing.
    EXPECT_DOUBLE_EQ(*log.last("speed_vx"), -0.25);

    std::string csv = tree.path("/tmp/log.csv");
    ASSERT_TRUE(sim_phone::write_flight_log_csv(log, csv));
    EXPECT_EQ(tree.read("/tmp/log.csv"),
              "time,flying_state,altitude,speed_vx\n0,0,0,0\n500,3,987,-0.25\n");
}

TEST(FlightLog, WhatIsNoRunFileIsSaid)
{
    testing_board::BoardTree tree;
    const struct {
        const char *name;
        // The contents with a NUL give their length, since a string built from the bare literal
        // would end before it and fail for the wrong reason.
        std::string content;
    } cases[] = {
        {"no NUL", "{\"details_headers\":[]}"},
        {"no JSON", std::string("not json\0", 9)},
        {"no fields", std::string("{\"version\":\"1.2\"}\0", 18)},
        {"a field of no size",
         std::string("{\"details_headers\":[{\"name\":\"time\",\"type\":\"integer\"}]}\0", 55)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tree.write("/tmp/run.pud", c.content);
        sim_phone::FlightLog log;
        std::string error;
        EXPECT_FALSE(sim_phone::read_flight_log(tree.path("/tmp/run.pud"), log, error));
        EXPECT_NE(error.find("run.pud"), std::string::npos) << error;
    }
    sim_phone::FlightLog log;
    std::string error;
    EXPECT_FALSE(sim_phone::read_flight_log(tree.path("/tmp/none.pud"), log, error));
}

} // namespace
