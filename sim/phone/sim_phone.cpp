// The scripted phone as a program, for scripts/run: makes the board tree, starts the property
// daemon and tamber-prog on the simulated board, flies the script, stops the program, tells
// what the flight showed and names the files written (the plot and the flight log as CSV
// among them). With --ble the phone's link goes through BLErelay, over the phone's radio on a
// unix: H4 line, as a phone flies the drone.
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "board_program.h"
#include "board_watch.h"
#include "flight_log.h"
#include "flight_plot.h"
#include "h4_radio.h"
#include "phone_flight.h"
#include "phone_help.h"
#include "phone_script.h"
#include "private_loopback.h"

namespace
{

namespace fs = std::filesystem;

// Shown only when the report says that the program ended.
constexpr int log_tail_lines = 20;
// The relay's start-up up to its advertising: the radio itself gives up after 120 s.
constexpr int relay_address_timeout_ms = 130000;

const char *const usage =
    "usage: sim-phone --source DIR --build DIR [--out DIR] [--script FILE] [--preload LIST] "
    "[--ble]\n"
    "  (scripts/run runs it: the board tree under BUILD/board, the outputs in OUT, BUILD/out\n"
    "  by default; LIST replaces the program's LD_PRELOAD)\n";

// The simulated board's Bluetooth address.
const char *const board_bt_address = "A0:14:3D:00:00:01";

// Every flight log of the flight as CSV in out: the last as flight_log.csv, the ones before
// it as flight_log.1.csv, ... in order. The paths written, or an error.
std::vector<std::string> flight_log_csvs(const std::string &board, const fs::path &out,
                                         std::string &error)
{
    // Relies on flight_logs giving the logs in order of flight, since the position alone decides
    // the names: three logs become flight_log.1.csv, flight_log.2.csv and flight_log.csv.
    std::vector<std::string> logs = sim_phone::flight_logs(board), written;
    for (size_t i = 0; i < logs.size(); i++) {
        sim_phone::FlightLog log;
        std::string csv =
            (out / (i + 1 == logs.size() ? std::string("flight_log.csv")
                                         : "flight_log." + std::to_string(i + 1) + ".csv"))
                .string();
        // A log that fails is passed over and the rest are still converted, so paths and an error
        // can come back together. The numbers of the others do not move up.
        if (!sim_phone::read_flight_log(logs[i], log, error))
            continue;
        if (!sim_phone::write_flight_log_csv(log, csv)) {
            error = "cannot write " + csv;
            continue;
        }
        written.push_back(csv);
    }
    return written;
}

} // namespace

// Exits with 2 for wrong arguments or a script that cannot be used, 1 when the set-up, the flight
// or the program's end failed, and 0 otherwise. Arguments and script are settled before anything
// on disk is touched.
int main(int argc, char **argv)
{
    std::string source, build, out_dir, script_path, preload;
    bool ble = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help") {
            std::cout << sim_phone::phone_help();
            return 0;
        }
        if (a == "--ble") {
            ble = true;
            continue;
        }
        // The test of i + 1 means a last option without its value ends as an unknown argument. The
        // chain of conditions yields a reference to one of the strings, and argv[++i] is assigned
        // to that one while stepping over the value.
        if (i + 1 < argc && (a == "--source" || a == "--build" || a == "--out" || a == "--script" ||
                             a == "--preload")) {
            (a == "--source"   ? source
             : a == "--build"  ? build
             : a == "--out"    ? out_dir
             : a == "--script" ? script_path
                               : preload) = argv[++i];
            continue;
        }
        std::cerr << "sim-phone: unknown argument " << a << '\n' << usage;
        return 2;
    }
    if (source.empty() || build.empty()) {
        std::cerr << usage;
        return 2;
    }
    std::string error;
    // With no --script the path is empty and this stream fails to open; the check below counts
    // that only when a path was given.
    std::ifstream file(script_path);
    std::istringstream builtin(sim_phone::default_script);
    if (!script_path.empty() && !file) {
        std::cerr << "cannot read the script " << script_path << ": "
                  << (fs::exists(script_path) ? "not readable" : "no such file") << '\n';
        return 2;
    }
    // The cast gives both branches a common type, as a string stream and a file stream have none
    // between them. A mistake in the script returns before the last run's board and outputs are
    // touched.
    auto steps = sim_phone::parse_script(
        script_path.empty() ? static_cast<std::istream &>(builtin) : file, error);
    if (steps.empty()) {
        std::cerr << (script_path.empty() ? "the default script" : script_path) << ": " << error
                  << '\n';
        return 2;
    }

    // The link's ports and the control channel's name are the host's unless the flight has a
    // network of its own.
    if (!testing_qxnetwork::private_loopback()) {
        std::cout << "no private network namespace: flying on the host's loopback\n";
        // Has to come before the programs are started, as a process takes its environment at its
        // start. The last argument replaces a value the caller had set.
        setenv("SIM_LED_DAEMON", "0", 1);
    }
    // --out moves only the outputs; the board stays under the build folder.
    fs::path out = fs::absolute(out_dir.empty() ? fs::path(build) / "out" : fs::path(out_dir));
    std::string board = fs::absolute(fs::path(build) / "board").string();
    // The board starts empty, so that flight logs of an earlier run are not taken for this
    // flight's. The output folder is not emptied: a file there that this run does not write again
    // stays.
    fs::remove_all(board);
    fs::create_directories(board);
    fs::create_directories(out);
    if (!sim_phone::make_board_tree(board,
                                    {source + "/sim/board",
                                     source + "/flight/engine/config/nimbral",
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
    // Declared before the program, so that on an early return the program is destroyed first and
    // the radio after it. Without --ble it stays null.
    std::unique_ptr<sim_h4::H4Radio> radio;
    sim_h4::RadioOptions radio_options;
    if (ble) {
        // mkdtemp writes the folder's name over the X's in place, which is why radio_dir is an
        // array and not a pointer to a literal.
        if (mkdtemp(radio_dir) == nullptr) {
            std::cerr << "cannot make the radio's folder\n";
            return 1;
        }
        radio_options.program = bin + "/sim-h4-phone";
        radio_options.dir = radio_dir;
        radio_options.capture = (out / "radio.btsnoop").string();
        radio = std::make_unique<sim_h4::H4Radio>(radio_options);
        // The radio's first line must be the controller's "unix:" address; rfind from position 0
        // tests for a prefix. The properties go into the tree after it is made and before the
        // program starts, and a failed step skips the ones after it.
        std::string line = radio->line();
        if (line.rfind("unix:", 0) != 0 ||
            !sim_phone::set_board_property(board, "ro.btusb-syspath", line) ||
            !sim_phone::set_board_property(board, "ro.btaddress", board_bt_address)) {
            std::cerr << "the phone's radio did not start (" << radio_options.program << ")\n";
            return 1;
        }
        std::cout << "the phone's radio serves the controller at " << line << '\n';
    }
    // The values are matched by position, so their order has to follow the struct's. The relay's
    // path is empty without --ble.
    sim_phone::BoardProgram program({board,
                                     bin + "/propd",
                                     bin + "/tamber-prog",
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
    // The radio names the relay's address once the relay advertises.
    std::string relay_address;
    // The radio's second line, which can come only after the program's start has brought the relay
    // up. From "address E6:55" the text after the first 8 characters is kept. Any other answer is
    // only noted in the address, and the flight goes on.
    if (ble) {
        const std::string said = "address ", line = radio->line(relay_address_timeout_ms);
        relay_address =
            line.rfind(said, 0) == 0 ? line.substr(said.size()) : "not heard from the radio";
        std::cout << "the relay's address: " << relay_address << '\n';
    }
    sim_phone::FlightOptions options;
    options.board_root = board;
    options.trajectory_csv = (out / "trajectory.csv").string();
    // The 1.0 is the fallback, used for instance when the variant names a height that the common
    // set does not have.
    options.takeoff_height_m = sim_phone::configured_takeoff_height(board, "brick", 1.0);
    options.status = stdout;
    // The callbacks hold program by reference, so it has to live until fly returns.
    options.program_running = [&] { return program.running(); };
    if (ble) {
        options.relay_reported_phone = [&] { return program.relay_reported_phone(); };
        // With the radio in between, the phone's ports are the radio's own; otherwise the options
        // keep their defaults.
        options.link_port = radio_options.listen_port;
        options.phone_port = radio_options.app_port;
    }
    options.program_log = [&](size_t from) { return program.log(from); };
    sim_phone::FlightReport report = sim_phone::fly(steps, options);
    // Stopped before the logs are read below, so that they are read once the program can add
    // nothing more. The result is a wait status, not an exit code.
    int status = program.stop();
    // The radio goes before its folder, which holds its socket. The capture was written to the
    // output folder and stays.
    radio.reset();
    if (ble)
        fs::remove_all(radio_dir);
    std::string stopped;
    // An end by SIGKILL is told apart from the others. The number in the second message is the raw
    // wait status: an exit code of 3 shows as 768.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        stopped = "the program did not end within 30 s of SIGTERM: killed";
    else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        stopped = "the program did not end cleanly (wait status " + std::to_string(status) + ")";
    // A failure of the flight itself is kept, as it came first; a bad end becomes the failure only
    // when there was none.
    if (report.failure.empty() && !stopped.empty())
        report.failure = "the end: " + stopped;
    std::cout << sim_phone::summary(report);
    if (ble)
        std::cout << "the relay's address: " << relay_address << '\n';
    // Printed only if the failure does not already contain it, so that the same end is not told
    // twice.
    if (!stopped.empty() && report.failure.find(stopped) == std::string::npos)
        std::cout << "and at the end: " << stopped << '\n';
    if (report.program_ended)
        std::cout << "the program's last lines:\n" << program.log_tail(log_tail_lines);
    std::string png = (out / "trajectory.png").string();
    // A plot that could not be drawn changes the last line of the output but not the exit status.
    bool drawn =
        sim_phone::draw_plot(report, options.trajectory_csv, png, (out / "trajectory.gp").string());
    std::string csv_error;
    // Converted after the summary is out. An error here is listed among the files and, like a
    // missing plot, does not fail the run.
    auto csvs = flight_log_csvs(board, out, csv_error);
    std::string logs;
    // The program's own logs are listed even when their conversion failed, so logs is empty only
    // if the flight left none.
    for (const std::string &log : sim_phone::flight_logs(board))
        logs += "\n  flight log: " + log;
    for (const std::string &csv : csvs)
        logs += "\n  flight log as CSV: " + csv;
    if (!csv_error.empty())
        logs += "\n  flight log as CSV: " + csv_error;
    std::cout << "files:\n  program log: " << (out / "tamber-prog.log").string()
              << (ble ? "\n  relay log: " + (out / "BLErelay.log").string() : "")
              << (ble ? "\n  radio capture: " + radio_options.capture +
                            " (the relay's HCI traffic; read it with: tshark -r " +
                            radio_options.capture + ", Debian package tshark)"
                      : "")
              << (logs.empty() ? "\n  flight log: none (no take-off)" : logs)
              << "\n  trajectory: " << options.trajectory_csv
              << "\n  plot: " << (drawn ? png : "not drawn (gnuplot failed)") << '\n';
    // By now failure covers the flight and the program's end, so a script run from another program
    // needs only this status.
    return report.failure.empty() ? 0 : 1;
}
