#include "flight_plot.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "phone_script.h"

extern char **environ;

namespace sim_phone
{

namespace
{

// A colour a flying state, in the order of their numbers.
const char *const state_colours[] = {"#909090", "#4f9be8", "#2ca02c", "#bcbd22",
                                     "#ff7f0e", "#d62728", "#9467bd", "#e0e0e0"};

constexpr int label_rows = 4;
// The time panels span the flight exactly (no autoscale to the next tick), so that a label's
// width in seconds is known: the top panel's plot area and the labels' font, in pixels, on the
// low side, make a label measured so at most as wide as gnuplot draws it.
constexpr double panel_px = 670;
constexpr double label_char_px = 6;
constexpr double label_gap_px = 10; // the offset before the text and a space after it

double time_span_s(double plant_end_s)
{
    return std::max(plant_end_s, 1.0);
}

// The row of each step's label, -1 for a label left out: a row takes a label once the one
// before it has ended, and a step with no free row keeps only its mark.
std::vector<int> label_rows_of(const std::vector<Moment> &moments, double plant_end_s)
{
    const double seconds_per_px = time_span_s(plant_end_s) / panel_px;
    std::vector<double> row_end(label_rows, -1e9);
    std::vector<int> rows;
    for (const Moment &m : moments) {
        if (m.state >= 0 || m.plant_s < 0)
            continue;
        int row = -1;
        for (int r = 0; r < label_rows && row < 0; r++)
            if (row_end[static_cast<size_t>(r)] <= m.plant_s)
                row = r;
        if (row >= 0)
            row_end[static_cast<size_t>(row)] =
                m.plant_s + (static_cast<double>(m.step.size()) * label_char_px + label_gap_px) *
                                seconds_per_px;
        rows.push_back(row);
    }
    return rows;
}

const char *colour(int state)
{
    return state >= 0 && state < 8 ? state_colours[state] : "#ffffff";
}

// Text between gnuplot's double quotes.
std::string quoted(const std::string &text)
{
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + '"';
}

// The top view's ranges over every row of the trajectory: both axes on one scale over a
// square of at least a metre around the path, so that drift reads as it was and a still hover
// does not blow up its centimetres.
struct TopView {
    double x_min = -0.5, x_max = 0.5, y_min = -0.5, y_max = 0.5;
    size_t rows = 1; // the last row's, counted from 1
};

TopView top_view(const std::string &csv)
{
    const std::vector<PlantState> rows = read_trajectory(csv);
    TopView view;
    if (rows.empty())
        return view;
    auto [x_low, x_high] =
        std::minmax_element(rows.begin(), rows.end(),
                            [](const PlantState &a, const PlantState &b) { return a.x < b.x; });
    auto [y_low, y_high] =
        std::minmax_element(rows.begin(), rows.end(),
                            [](const PlantState &a, const PlantState &b) { return a.y < b.y; });
    double span = std::max(x_high->x - x_low->x, y_high->y - y_low->y);
    span = span < 0.9 ? 1 : span * 1.1;
    const double x_mid = (x_low->x + x_high->x) / 2, y_mid = (y_low->y + y_high->y) / 2;
    view = {x_mid - span / 2, x_mid + span / 2, y_mid - span / 2, y_mid + span / 2, rows.size()};
    return view;
}

} // namespace

std::string plot_script(const FlightReport &report, const std::string &csv, const std::string &png)
{
    std::ostringstream g;
    g << "set datafile separator ','\n"
      << "set terminal png size 1500,1100\n"
      << "set output " << quoted(png) << "\n"
      << "set multiplot title 'The plant during the flight (bands: flying states heard; "
         "marks: the script)'\n"
      << "set grid\nset key outside right top\n";
    // The bands, from each state heard to the next, and the marks, on every time panel.
    std::set<int> shown;
    int object = 1, arrow = 1;
    const Moment *band = nullptr;
    auto close_band = [&](double end_s) {
        if (band == nullptr || band->plant_s < 0 || end_s <= band->plant_s)
            return;
        g << "set object " << object++ << " rectangle from first " << band->plant_s
          << ", graph 0 to first " << end_s << ", graph 1 behind fillcolor rgb '"
          << colour(band->state) << "' fillstyle solid 0.25 noborder\n";
        shown.insert(band->state);
    };
    std::ostringstream labels;
    const std::vector<int> rows = label_rows_of(report.moments, report.plant_end_s);
    size_t step = 0;
    int label = 1;
    for (const Moment &m : report.moments) {
        if (m.state >= 0) {
            close_band(m.plant_s);
            band = &m;
        } else if (m.plant_s >= 0) {
            g << "set arrow " << arrow++ << " from first " << m.plant_s << ", graph 0 to first "
              << m.plant_s << ", graph 1 nohead dashtype 2 linecolor rgb '#606060' front\n";
            const int row = rows[step++];
            if (row < 0)
                continue;
            labels << "set label " << label++ << ' ' << quoted(m.step) << " at first " << m.plant_s
                   << ", graph " << 0.95 - 0.07 * row
                   << " left offset 0.3,0 front noenhanced font ',8' textcolor rgb '#303030'\n";
        }
    }
    close_band(report.plant_end_s);
    std::string key;
    for (int state : shown)
        key += ", NaN with boxes fillstyle solid 0.25 noborder linecolor rgb '" +
               std::string(colour(state)) + "' title '" + flying_state_name(state) + "'";
    const std::string data = quoted(csv);
    const TopView box = top_view(csv);
    g << "set lmargin 12\nset rmargin 16\nset xrange [0:" << time_span_s(report.plant_end_s)
      << "]\n"
      << "set origin 0,0.64\nset size 0.66,0.33\nset xlabel ''\nset ylabel 'height (m)'\n"
      << labels.str() << "plot " << data << " using 1:5 with lines linewidth 2 title 'height'"
      << key << "\nunset label\n"
      << "set origin 0,0.33\nset size 0.66,0.31\nset ylabel 'attitude (deg, continuous)'\n"
      << "plot " << data << " using 1:6 with lines title 'roll', '' using 1:7 with lines title "
      << "'pitch', '' using 1:8 with lines title 'yaw'\n"
      << "set origin 0,0\nset size 0.66,0.33\nset xlabel 'plant time (s)'\n"
      << "set ylabel 'rotor speed (rpm)'\n"
      << "plot " << data << " using 1:9 with lines title 'motor 0', '' using 1:10 with lines "
      << "title 'motor 1', '' using 1:11 with lines title 'motor 2', '' using 1:12 with lines "
      << "title 'motor 3'\n"
      << "unset object\nunset arrow\nunset lmargin\nunset rmargin\nset key below\n"
      << "set origin 0.66,0.2\nset size ratio -1 0.34,0.6\n"
      << "set title 'top view'\nset xlabel 'y (m, right of the take-off heading)'\n"
      << "set ylabel 'x (m, ahead)'\n"
      << "set xrange [" << box.y_min << ':' << box.y_max << "]\n"
      << "set yrange [" << box.x_min << ':' << box.x_max
      << "]\n"
      // The CSV's first line is its header: the rows count from 1.
      << "plot " << data << " using 3:2 with lines linewidth 2 title 'path', '' every ::1::1 "
      << "using 3:2 with points pointtype 7 pointsize 1.5 title 'start', '' every ::" << box.rows
      << "::" << box.rows << " using 3:2 with points pointtype 5 pointsize 1.5 title 'end'\n"
      << "unset multiplot\n";
    return g.str();
}

bool draw_plot(const FlightReport &report, const std::string &csv, const std::string &png,
               const std::string &script_path)
{
    std::ofstream(script_path) << plot_script(report, csv, png);
    std::string program = "gnuplot";
    std::string argument = script_path;
    char *argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid;
    int status = -1;
    if (posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv, environ) != 0)
        return false;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace sim_phone
