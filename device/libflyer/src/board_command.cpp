#include "board_command.h"

#include <string.h>
#include <unistd.h>

#include "ozl/ozl_board.h"

extern char **environ;

namespace flyer
{

namespace
{

constexpr const char *board_folders[] = {"/dev", "/sys", "/proc", "/data", "/update", "/etc",
                                         "/lib"};
// What may stand before a path in a shell command.
constexpr const char *path_openers = " \t'\"=<>|;&(`:";
// What may follow a folder name when the path ends there.
constexpr const char *path_closers = "/ \t'\")|;&`:";

bool names_board_folder(const char *at, size_t *len)
{
    for (const char *folder : board_folders) {
        size_t n = strlen(folder);
        if (strncmp(at, folder, n) == 0 && (at[n] == '\0' || strchr(path_closers, at[n]) != nullptr)) {
            *len = n;
            return true;
        }
    }
    return false;
}

} // namespace

std::string board_command(const char *command)
{
    const std::string root = ozl_board_root();
    if (root.empty())
        return command;
    std::string out;
    for (size_t i = 0; command[i] != '\0'; i++) {
        size_t len;
        if (command[i] == '/' && (i == 0 || strchr(path_openers, command[i - 1]) != nullptr) &&
            names_board_folder(command + i, &len))
            out += root;
        out += command[i];
    }
    return out;
}

ChildEnv::ChildEnv()
{
    const std::string root = ozl_board_root();
    for (char **e = environ; *e != nullptr; e++)
        if (root.empty() || strncmp(*e, "PATH=", 5) != 0)
            strings_.emplace_back(*e);
    if (!root.empty())
        strings_.push_back("PATH=" + root + "/sbin:" + root + "/bin:" + root + "/usr/sbin:" + root +
                           "/usr/bin");
    for (std::string &s : strings_)
        pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
}

std::string board_shell()
{
    return ozl::board_path("/bin/sh");
}

} // namespace flyer
