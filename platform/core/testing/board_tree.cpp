/*
 * Builds a throwaway directory tree in the host's temporary folder and makes it the board root,
 * through both BOARD_ROOT and ozl_board_set_root, until the destructor puts the earlier variable
 * back. The file operations turn a board path into a host path with path() first. The environment
 * is shared by the whole process, so overlapping trees must be destroyed in reverse order of
 * creation.
 */
#include "board_tree.h"

#include "ozl/ozl_board.h"

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace testing_board
{

namespace
{

// Detaches what the calling thread sees mounted under root (a case's full disk or read-only
// folder, in the thread's own mount namespace), innermost first.
void unmount_under(const std::string &root)
{
    std::ifstream mounts("/proc/thread-self/mounts");
    std::vector<std::string> points;
    std::string device, point, rest;
    // The slash after root keeps a sibling out: /tmp/board-ab does not match the root
    // /tmp/board-a.
    while (mounts >> device >> point && std::getline(mounts, rest))
        if (point.starts_with(root + "/"))
            points.push_back(point);
    for (auto p = points.rbegin(); p != points.rend(); ++p)
        umount2(p->c_str(), MNT_DETACH);
}

} // namespace

BoardTree::BoardTree()
{
    std::string pattern = (fs::temp_directory_path() / "board-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a board tree");
    root_ = pattern;
    for (const char *dir :
         {"/etc/OZL", "/dev/cpuctl", "/sys", "/data", "/factory", "/update", "/tmp", "/proc"})
        mkdir(dir);
    // The value is copied before setenv, which may invalidate the pointer from getenv.
    if (const char *env = std::getenv("BOARD_ROOT")) {
        had_env_ = true;
        saved_env_ = env;
    }
    setenv("BOARD_ROOT", root_.c_str(), 1);
    ozl_board_set_root(root_.c_str());
}

BoardTree::~BoardTree()
{
    if (had_env_)
        setenv("BOARD_ROOT", saved_env_.c_str(), 1);
    else
        unsetenv("BOARD_ROOT");
    ozl_board_set_root(had_env_ ? saved_env_.c_str() : "");
    remove_folder();
}

void BoardTree::remove_folder() const
{
    std::error_code error;
    // Errors go to the error code instead of being thrown, since the destructor calls this. A
    // failed first pass leads to unmounting and one retry, whose result is ignored.
    fs::remove_all(root_, error);
    if (error) {
        unmount_under(root_);
        fs::remove_all(root_, error);
    }
}

std::string BoardTree::path(std::string_view board_path) const
{
    // Joined as strings because the path operator / would drop root_ before an absolute path;
    // "/etc/x" and "etc/x" give the same result.
    std::string p = root_;
    if (board_path.empty() || board_path.front() != '/')
        p += '/';
    p += board_path;
    return p;
}

void BoardTree::mkdir(std::string_view board_path) const
{
    fs::create_directories(path(board_path));
}

void BoardTree::write(std::string_view board_path, std::string_view content) const
{
    fs::path p = path(board_path);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

std::string BoardTree::read(std::string_view board_path) const
{
    // A file that cannot be opened reads as an empty string, as an empty file does.
    std::ifstream in(path(board_path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool BoardTree::exists(std::string_view board_path) const
{
    return fs::exists(path(board_path));
}

} // namespace testing_board
