// The script's steps as the plot marks them in its top panel.
#include "flight_plot.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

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

} // namespace
