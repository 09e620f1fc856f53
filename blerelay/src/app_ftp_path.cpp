// Area paths: the name joined to its root must stay inside it, whatever "..", repeated slashes
// and symbolic links it holds.
#include "app_ftp_area.h"

#include "ozl/ozl_board.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace
{

// A ".." between slashes, or at the name's start or end.
bool climbs(std::string_view name)
{
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

bool inside(const char *resolved, const std::string &root)
{
    const size_t n = root.size();
    return strncmp(resolved, root.c_str(), n) == 0 &&
           (resolved[n] == '\0' || resolved[n] == '/' || root == "/");
}

} // namespace

int AppFtpAreaPath(const char *root, const char *name, size_t length, char (&out)[PATH_MAX])
{
    const std::string_view text =
        length == 0 ? std::string_view{} : std::string_view(name, strnlen(name, length));
    if (climbs(text))
        return APP_FTP_PATH_REFUSED;
    const std::string area = std::string(root) + std::string(text);
    if (area.size() > APP_FTP_PATH_MAX)
        return APP_FTP_PATH_REFUSED;
    char board[PATH_MAX], real[PATH_MAX];
    if (ozl_board_path(root, board, sizeof board) == nullptr || realpath(board, real) == nullptr)
        return APP_FTP_PATH_REFUSED;
    const std::string realRoot = real;
    if (ozl_board_path(area.c_str(), out, sizeof out) == nullptr)
        return APP_FTP_PATH_REFUSED;
    struct stat st;
    if (lstat(out, &st) == 0) {
        if (realpath(out, real) == nullptr || !inside(real, realRoot))
            return APP_FTP_PATH_REFUSED;
        return realRoot == real ? APP_FTP_PATH_ROOT : APP_FTP_PATH_INSIDE;
    }
    // A name still to be created: its parent must resolve inside the root.
    std::string parent = out;
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    const size_t slash = parent.rfind('/');
    parent = slash == 0 ? "/" : parent.substr(0, slash);
    return realpath(parent.c_str(), real) != nullptr && inside(real, realRoot)
               ? APP_FTP_PATH_INSIDE
               : APP_FTP_PATH_REFUSED;
}
