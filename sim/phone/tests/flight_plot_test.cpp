// The script's steps as the plot marks them in its top panel, and the top view's box.
#include "flight_plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "board_tree.h"

namespace
{

struct Label {
    std::string text;
    double at_s, row_y;
};

struct Marks {
    int arrows = 0;
    std::vector<Label> labels;
};

Marks marks(const std::vector<sim_phone::Moment> &moments, double plant_end_s)
{
    sim_phone::FlightReport report;
    report.moments = moments;
    report.plant_end_s = plant_end_s;
    std::istringstream script(sim_phone::plot_script(report, "t.csv", "t.png"));
    const std::regex label(
        R"re(set label \d+ "([^"]*)" at first ([-0-9.e]+), graph ([-0-9.e]+) .*)re");
    Marks m;
    for (std::string line; std::getline(script, line);) {
        std::smatch found;
        if (line.rfind("set arrow ", 0) == 0)
            m.arrows++;
        else if (std::regex_match(line, found, label))
            m.labels.push_back({found[1], std::stod(found[2]), std::stod(found[3])});
    }
    return m;
}

TEST(FlightPlot, StepLabelsTakeFreeRowsAndStepsWithNoneKeepTheirMarks)
{
    // Steps far apart share the first row.
    Marks apart = marks({{0, -1, "takeoff"}, {20, -1, "hover 5"}, {40, -1, "land"}}, 60);
    EXPECT_EQ(apart.arrows, 3);
    ASSERT_EQ(apart.labels.size(), 3u);
    for (const Label &l : apart.labels)
        EXPECT_DOUBLE_EQ(l.row_y, apart.labels[0].row_y) << l.text;

    // Six steps at once: four rows, each label on one of its own; the other two keep their
    // dashed marks only.
    std::vector<sim_phone::Moment> at_once;
    for (const char *step : {"flattrim", "maxtilt 10", "maxaltitude 2", "maxverticalspeed 1",
                             "maxrotationspeed 100", "takeoff"})
        at_once.push_back({1.0, -1, step});
    Marks crowded = marks(at_once, 60);
    EXPECT_EQ(crowded.arrows, 6);
    ASSERT_EQ(crowded.labels.size(), 4u);
    for (size_t i = 0; i < crowded.labels.size(); i++)
        for (size_t j = 0; j < i; j++)
            EXPECT_NE(crowded.labels[i].row_y, crowded.labels[j].row_y)
                << crowded.labels[i].text << ", " << crowded.labels[j].text;

    // A row is free again once its label has ended: a long label keeps its row busy longer
    // than a short one does.
    Marks after = marks({{0, -1, "pcmd 0 30 0 0 2"}, {1, -1, "up"}, {30, -1, "hover 3"}}, 60);
    ASSERT_EQ(after.labels.size(), 3u);
    EXPECT_NE(after.labels[1].row_y, after.labels[0].row_y);
    EXPECT_DOUBLE_EQ(after.labels[2].row_y, after.labels[0].row_y);

    // The flying states' bands put no label.
    EXPECT_TRUE(marks({{0, 2, ""}, {5, 3, ""}}, 10).labels.empty());
}

// Two banked turns, the second to the left of the take-off: the top view's box holds every row
// of the trajectory, whatever the time panels' range.
TEST(FlightPlot, TheTopViewHoldsEveryRowOfThePath)
{
    testing_board::BoardTree tree;
    const std::string csv = tree.path("/trajectory.csv");
    struct Point {
        double x, y;
    };
    std::vector<Point> path;
    {
        std::ofstream out(csv);
        out << "time_s,x_m,y_m,z_m,height_m,roll_deg,pitch_deg,yaw_deg,rpm0,rpm1,rpm2,rpm3,"
               "battery_V,contact\n";
        for (int i = 0; i <= 6000; i++) {
            const double t = i * 0.005, turn = t / 30 * 2 * M_PI;
            // A circle of 1.5 m to the right, then one of 2 m to the left, from the start.
            const Point p = t < 15 ? Point{1.5 * std::sin(turn * 2), 1.5 - 1.5 * std::cos(turn * 2)}
                                   : Point{-2 * std::sin(turn * 2), -2 + 2 * std::cos(turn * 2)};
            path.push_back(p);
            char row[160];
            snprintf(row, sizeof row, "%.3f,%.4f,%.4f,-1,1,0,0,0,9000,9000,9000,9000,3.9,0\n", t,
                     p.x, p.y);
            out << row;
        }
    }
    sim_phone::FlightReport report;
    report.plant_end_s = 30;
    std::istringstream script(sim_phone::plot_script(report, csv, "t.png"));
    const std::regex range(R"re(set ([xy])range \[([-0-9.e]+):([-0-9.e]+)\])re");
    bool top_view = false;
    double low[2] = {NAN, NAN}, high[2] = {NAN, NAN}; // the plot's x (the path's y), y (its x)
    for (std::string line; std::getline(script, line);) {
        std::smatch found;
        top_view = top_view || line == "set title 'top view'";
        if (top_view && std::regex_match(line, found, range)) {
            const int axis = found[1] == "x" ? 0 : 1;
            low[axis] = std::stod(found[2]);
            high[axis] = std::stod(found[3]);
        }
    }
    ASSERT_TRUE(top_view);
    ASSERT_FALSE(std::isnan(low[0]) || std::isnan(low[1])) << "no ranges of numbers";
    for (const Point &p : path) {
        EXPECT_GE(p.y, low[0]);
        EXPECT_LE(p.y, high[0]);
        EXPECT_GE(p.x, low[1]);
        EXPECT_LE(p.x, high[1]);
    }
    // One scale on both axes, and the path's end marked on the last row.
    EXPECT_NEAR(high[0] - low[0], high[1] - low[1], 1e-3);
    EXPECT_NE(sim_phone::plot_script(report, csv, "t.png").find("every ::6001::6001 "),
              std::string::npos);
}

} // namespace
