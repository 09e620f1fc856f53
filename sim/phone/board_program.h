// The flight program on the simulated board, as the product runs it: a board tree made fresh
// from the simulated board's own, the property daemon first, then tamber-prog unchanged with
// the board preloaded, its output in a log file.
#pragma once

#include <string>
#include <sys/types.h>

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

class BoardProgram
{
  public:
    struct Paths {
        std::string board_root;
        std::string propd;
        std::string program;
        std::string preload; // LD_PRELOAD of the program: the sanitizer runtime first, if any
        std::string log;     // the program's output
    };
    explicit BoardProgram(Paths paths) : paths_(std::move(paths)) {}
    // Stops (SIGKILL) what is still running.
    ~BoardProgram();
    BoardProgram(const BoardProgram &) = delete;
    BoardProgram &operator=(const BoardProgram &) = delete;

    bool start(std::string &error);
    // False once the program has ended by itself.
    bool running();
    // SIGTERM, then the program's wait status; the property daemon goes too.
    int stop();
    std::string log() const;
    // The last lines of its log.
    std::string log_tail(int lines) const;

  private:
    pid_t spawn(const std::string &path, const std::string &preload, bool to_log);

    Paths paths_;
    pid_t propd_ = -1;
    pid_t program_ = -1;
    int status_ = -1;
};

} // namespace sim_phone
