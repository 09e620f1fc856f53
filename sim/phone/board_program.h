// The flight program on the simulated board, as the product runs it: a board tree made fresh
// from the simulated board's own, the property daemon first, then tamber-prog unchanged with
// the board preloaded, its output in a log file.
#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sim_phone
{

struct BoardFiles {
    std::string board_source;      // sim/board
    std::string nimbral_config;    // the engine configuration, installed as /etc/nimbral
    std::string settings_defaults; // installed as /etc/default-tamber.conf
};

// Fills board_root (which must exist and be empty) for a flight; false with error set when a
// source cannot be copied.
bool make_board_tree(const std::string &board_root, const BoardFiles &files, std::string &error);
// A property of the board's store, as the board's image sets it before the property daemon
// starts (the "ro." ones among them).
bool set_board_property(const std::string &board_root, const std::string &name,
                        const std::string &value);

class BoardProgram
{
  public:
    struct Paths {
        std::string board_root;
        std::string propd;
        std::string program;
        std::string preload; // LD_PRELOAD of the program: the sanitizer runtime first, if any
        std::string log;     // the program's output
        std::vector<std::string> environment; // more NAME=VALUE for the program (the board's)
        std::string relay = {};     // BLErelay, started before the program; none when empty
        std::string relay_log = {}; // its output
    };
    explicit BoardProgram(Paths paths) : paths_(std::move(paths)) {}
    // Stops (SIGKILL) what is still running.
    ~BoardProgram();
    BoardProgram(const BoardProgram &) = delete;
    BoardProgram &operator=(const BoardProgram &) = delete;

    // The property daemon, the relay when there is one, then the program.
    bool start(std::string &error);
    // The program alone again, after it ended or was killed; its output goes on in the log.
    bool restart(std::string &error);
    // False once the program has ended by itself.
    bool running();
    // SIGKILL, as a power cut would end it: the program's wait status; the daemon stays.
    int kill_program();
    // SIGTERM, then the program's wait status; the relay and the property daemon go too. A
    // program still running 30 s later is killed (SIGKILL).
    int stop();
    // The program's output from byte from on ("" past its end).
    std::string log(size_t from = 0) const;
    // Whether the program's log says that the relay reported a phone.
    bool relay_reported_phone() const;
    // The last lines of its log.
    std::string log_tail(int lines) const;

  private:
    pid_t spawn(const std::string &path, const std::string &preload, const std::string &log,
                const std::vector<std::string> &environment);
    // Under program_lock_.
    bool start_program(std::string &error);
    bool reap_program();
    // SIGKILL and its wait status, when the program still runs.
    void end_program();

    Paths paths_;
    pid_t propd_ = -1;
    pid_t relay_ = -1;
    // A flight's watcher asks running() on its own thread while the test kills or restarts.
    std::mutex program_lock_;
    pid_t program_ = -1;
    int status_ = -1;
    bool started_ = false; // once, for the log
};

} // namespace sim_phone
