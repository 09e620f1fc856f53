/*
 * Runs the radio program as a child process and hands back what it prints, line by line. The
 * constructor turns the options into arguments, makes a pipe and starts the child with its
 * standard output on it; line() reads the other end. If the pipe cannot be made, both members stay
 * -1, so nothing counts as started and line() returns empty at once.
 */
#include "h4_radio.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "child_program.h"

extern char **environ;

namespace sim_h4
{

H4Radio::H4Radio(const RadioOptions &options)
{
    int out[2];
    if (pipe(out) != 0)
        return;
    std::vector<std::string> args = {options.program,
                                     "--dir",
                                     options.dir,
                                     "--listen",
                                     std::to_string(options.listen_port),
                                     "--app",
                                     std::to_string(options.app_port)};
    if (options.csr)
        args.emplace_back("--csr");
    if (!options.capture.empty()) {
        args.emplace_back("--capture");
        args.push_back(options.capture);
    }
    std::vector<char *> argv;
    // These pointers reach into the strings of args, which must stay unchanged until the child is
    // started.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Tied to this thread: a test killed outright leaves no radio running.
    pid_ = testing_board::spawn_tied(options.program, argv.data(), environ, [&out] {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
    });
    // While this process held the write end, line() would not see end of file when the child ends.
    close(out[1]);
    lines_ = out[0];
}

H4Radio::~H4Radio()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (lines_ >= 0)
        close(lines_);
}

std::string H4Radio::line(int timeout_ms)
{
    std::string s;
    char c = 0;
    pollfd p{lines_, POLLIN, 0};
    // The timeout starts afresh for each byte. Reading single bytes leaves the next line in the
    // pipe for the next call.
    while (lines_ >= 0 && poll(&p, 1, timeout_ms) == 1 && read(lines_, &c, 1) == 1 && c != '\n')
        s.push_back(c);
    return s;
}

} // namespace sim_h4
