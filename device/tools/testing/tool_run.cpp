/*
 * Runs a tool with prepared arguments and input, and collects its status and output. Both ways of
 * running put temporary files in place of the three standard streams, one by swapping the
 * descriptors of this process and the other by setting them up in a child. The output files are
 * read back once the tool has ended. Files rather than pipes mean that a large input or output
 * cannot block for want of a reader.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <getopt.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace tool_testing
{

namespace
{

int temp_file()
{
    char name[] = "/tmp/tool_run_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp");
    // The name goes at once, while the file lives on until its last descriptor is closed, so
    // nothing is left behind in /tmp.
    unlink(name);
    return fd;
}

// Takes over fd and closes it. The rewind is needed because the descriptor shares its offset with
// the duplicate the tool wrote through.
std::string read_all(int fd)
{
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// A file holding input, read from its start.
int input_file(const std::string &input)
{
    int fd = temp_file();
    if (write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("input");
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The result points into name and args, so both must outlive it unchanged. The closing null is
// counted in its size, hence the size() - 1 for argc.
std::vector<char *> argv_of(std::string &name, std::vector<std::string> &args)
{
    std::vector<char *> argv{name.data()};
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace

Run run_here(Entry entry, const std::string &name, const std::vector<std::string> &args,
             const std::string &input)
{
    std::string program = name;
    std::vector<std::string> copy = args;
    std::vector<char *> argv = argv_of(program, copy);
    int in = input_file(input), out = temp_file(), err = temp_file();
    // Text buffered before the swap would otherwise end up in the tool's captured output.
    fflush(stdout);
    fflush(stderr);
    int saved_in = dup(0), saved_out = dup(1), saved_err = dup(2);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    // Clears an end-of-file mark left on stdin by an earlier run, which could make the tool see no
    // input.
    clearerr(stdin);
    // In glibc, 0 makes getopt reinitialise its internal state as well as its position.
    optind = 0;
    // The entry has to return; one that calls _exit would end the test process with it.
    int status = entry(static_cast<int>(argv.size()) - 1, argv.data());
    // Must precede the restore, so that text still buffered lands in the temporary files.
    fflush(stdout);
    fflush(stderr);
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    clearerr(stdin);
    close(saved_in);
    close(saved_out);
    close(saved_err);
    // Keeps the low byte as a shell would: -1 becomes 255.
    return {status & 0xFF, read_all(out), read_all(err)};
}

Run run_program(const std::string &program, const std::vector<std::string> &args,
                const std::vector<std::string> &env, const std::string &input)
{
    std::string name = program;
    std::vector<std::string> copy = args;
    std::vector<char *> argv = argv_of(name, copy);
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; e++)
        env_text.emplace_back(*e);
    env_text.insert(env_text.end(), env.begin(), env.end());
    // Pointers are taken only once env_text is complete, as adding a string could move the others.
    std::vector<char *> envp;
    for (std::string &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int in = input_file(input), out = temp_file(), err = temp_file();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not search PATH, so program must be a
    // path.
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in);
    if (spawned != 0) {
        close(out);
        close(err);
        return {-1, "", std::string("spawn: ") + strerror(spawned)};
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(out), read_all(err)};
}

} // namespace tool_testing
