// The scripted phone as a program, for scripts/run: makes the board tree, starts the property
// daemon and tamber-prog on the simulated board, flies the script, stops the program and
// names the files written. With --ble the phone's link goes through BLErelay, over the phone's
// radio on a unix: H4 line, as a phone flies the drone.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "board_program.h"
#include "board_watch.h"
#include "h4_radio.h"
#include "phone_flight.h"
#include "phone_script.h"
#include "private_loopback.h"

extern char **environ;

namespace
{

namespace fs = std::filesystem;

constexpr int log_tail_lines = 20;

const char *const usage = R"(usage: sim-phone --source DIR --build DIR [--script FILE] [--preload LIST] [--ble]
Flies the flight program on the simulated board with a scripted phone. The board tree is made
fresh under BUILD/board; the program's log, the plant's trajectory and its plot land in
BUILD/flight. LIST replaces the program's LD_PRELOAD (the simulated board of this build, after
the sanitizer runtime in a sanitizer build). With --ble BLErelay carries the link, its
controller the phone's radio (BUILD/bin/sim-h4-phone); its log lands in BUILD/flight too.
A script says one command a line ('#' starts a comment):
)";

// The simulated board's Bluetooth address.
const char *const board_bt_address = "A0:14:3D:00:00:01";

const char *const plot = R"(set datafile separator ','
set terminal png size 1200,1000
set output '%s'
set multiplot layout 3,1 title 'The plant during the flight'
set grid
set xlabel 'time (s)'
set ylabel 'height (m)'
plot '%s' using 1:5 with lines title 'height'
set ylabel 'attitude (deg)'
plot '%s' using 1:6 with lines title 'roll', '' using 1:7 with lines title 'pitch', '' using 1:8 with lines title 'yaw'
set ylabel 'rotor speed (rpm)'
plot '%s' using 1:9 with lines title 'motor 0', '' using 1:10 with lines title 'motor 1', '' using 1:11 with lines title 'motor 2', '' using 1:12 with lines title 'motor 3'
unset multiplot
)";

// The plot of the trajectory, by gnuplot; false when gnuplot could not draw it.
bool draw(const std::string &csv, const std::string &png, const std::string &script)
{
    char text[2048];
    snprintf(text, sizeof text, plot, png.c_str(), csv.c_str(), csv.c_str(), csv.c_str());
    std::ofstream(script) << text;
    std::string program = "gnuplot";
    std::string argument = script;
    char *argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid;
    int status = -1;
    if (posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv, environ) != 0)
        return false;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string source, build, script_path, preload;
    bool ble = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help") {
            std::cout << usage << sim_phone::script_help();
            return 0;
        }
        if (a == "--ble") {
            ble = true;
            continue;
        }
        if (i + 1 < argc && (a == "--source" || a == "--build" || a == "--script" ||
                             a == "--preload")) {
            (a == "--source"  ? source
             : a == "--build" ? build
             : a == "--script" ? script_path
                               : preload) = argv[++i];
            continue;
        }
        std::cerr << usage << sim_phone::script_help();
        return 2;
    }
    if (source.empty() || build.empty()) {
        std::cerr << usage << sim_phone::script_help();
        return 2;
    }
    std::string error;
    std::ifstream file(script_path);
    std::istringstream builtin(sim_phone::default_script);
    if (!script_path.empty() && !file) {
        std::cerr << "cannot read the script " << script_path << '\n';
        return 2;
    }
    auto steps = sim_phone::parse_script(script_path.empty() ? static_cast<std::istream &>(builtin)
                                                             : file,
                                         error);
    if (steps.empty()) {
        std::cerr << (script_path.empty() ? "the default script" : script_path) << ": " << error
                  << '\n';
        return 2;
    }

    // The link's ports and the control channel's name are the host's unless the flight has a
    // network of its own.
    if (!testing_qxnetwork::private_loopback()) {
        std::cout << "no private network namespace: flying on the host's loopback\n";
        setenv("SIM_LED_DAEMON", "0", 1);
    }
    fs::path out = fs::absolute(fs::path(build) / "flight");
    std::string board = fs::absolute(fs::path(build) / "board").string();
    fs::remove_all(board);
    fs::create_directories(board);
    fs::create_directories(out);
    if (!sim_phone::make_board_tree(board,
                                    {source + "/sim/board", source + "/flight/engine/config/nimbral",
                                     source + "/flight/app/features/settings/default-tamber.conf"},
                                    error)) {
        std::cerr << error << '\n';
        return 1;
    }
    std::string bin = fs::absolute(fs::path(build) / "bin").string();
    if (preload.empty())
        preload = SIM_PRELOAD;
    // The radio's socket in a short folder of its own: the relay reads its line into 92 bytes.
    char radio_dir[] = "/tmp/sim-radio-XXXXXX";
    std::unique_ptr<sim_h4::H4Radio> radio;
    sim_h4::RadioOptions radio_options;
    if (ble) {
        if (mkdtemp(radio_dir) == nullptr) {
            std::cerr << "cannot make the radio's folder\n";
            return 1;
        }
        radio_options.program = bin + "/sim-h4-phone";
        radio_options.dir = radio_dir;
        radio = std::make_unique<sim_h4::H4Radio>(radio_options);
        std::string line = radio->line();
        if (line.rfind("unix:", 0) != 0 ||
            !sim_phone::set_board_property(board, "ro.btusb-syspath", line) ||
            !sim_phone::set_board_property(board, "ro.btaddress", board_bt_address)) {
            std::cerr << "the phone's radio did not start (" << radio_options.program << ")\n";
            return 1;
        }
        std::cout << "the phone's radio serves the controller at " << line << '\n';
    }
    sim_phone::BoardProgram program({board, bin + "/propd", bin + "/tamber-prog",
                                     preload,
                                     (out / "tamber-prog.log").string(),
                                     {},
                                     ble ? bin + "/BLErelay" : "",
                                     (out / "BLErelay.log").string()});
    if (!program.start(error)) {
        std::cerr << error << '\n';
        return 1;
    }
    std::cout << "tamber-prog runs on the simulated board at " << board << '\n';
    sim_phone::FlightOptions options;
    options.board_root = board;
    options.trajectory_csv = (out / "trajectory.csv").string();
    options.takeoff_height_m = sim_phone::configured_takeoff_height(board, "brick", 1.0);
    options.status = stdout;
    options.program_running = [&] { return program.running(); };
    if (ble) {
        options.relay_reported_phone = [&] { return program.relay_reported_phone(); };
        options.link_port = radio_options.listen_port;
        options.phone_port = radio_options.app_port;
    }
    sim_phone::FlightReport report = sim_phone::fly(steps, options);
    bool started = report.failure.rfind("the program did not start", 0) != 0 &&
                   report.failure != "the program ended during the flight";
    int status = program.stop();
    radio.reset();
    if (ble)
        fs::remove_all(radio_dir);
    if (report.failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        report.failure = "the program did not end cleanly (wait status " +
                         std::to_string(status) + ")";
    std::cout << sim_phone::summary(report);
    if (!started)
        std::cout << "the program's last lines:\n" << program.log_tail(log_tail_lines);
    std::string png = (out / "trajectory.png").string();
    bool drawn = draw(options.trajectory_csv, png, (out / "trajectory.gp").string());
    std::string log = sim_phone::newest_flight_log(board);
    std::cout << "files:\n  program log: " << (out / "tamber-prog.log").string()
              << (ble ? "\n  relay log: " + (out / "BLErelay.log").string() : "")
              << "\n  flight log: " << (log.empty() ? "none" : log)
              << "\n  trajectory: " << options.trajectory_csv
              << "\n  plot: " << (drawn ? png : "not drawn (gnuplot failed)") << '\n';
    return report.failure.empty() ? 0 : 1;
}
