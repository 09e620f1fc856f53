#include "kutils/sys_prop.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ozl/ozl_board.h"

namespace
{

/* A name is one file name: no separators, no dot files. */
bool valid_name(const char *name)
{
    return name != nullptr && name[0] != '\0' && name[0] != '.' && strchr(name, '/') == nullptr;
}

std::string prop_path(const char *name)
{
    return ozl::board_path(std::string(SYS_PROP_DIR) + "/" + name);
}

int copy_default(char *value, const char *default_value)
{
    const char *text = default_value != nullptr ? default_value : "";
    snprintf(value, SYS_PROP_VALUE_MAX, "%s", text);
    return static_cast<int>(strlen(value));
}

void make_dirs(const std::string &dir)
{
    for (size_t pos = 1; (pos = dir.find('/', pos)) != std::string::npos; pos++)
        mkdir(dir.substr(0, pos).c_str(), 0755);
    mkdir(dir.c_str(), 0755);
}

} // namespace

extern "C" {

int sys_prop_get(const char *name, char *value, const char *default_value)
{
    if (!valid_name(name))
        return copy_default(value, default_value);
    int fd = open(prop_path(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return copy_default(value, default_value);
    ssize_t n = read(fd, value, SYS_PROP_VALUE_MAX - 1);
    close(fd);
    if (n <= 0)
        return copy_default(value, default_value);
    value[n] = '\0';
    return static_cast<int>(n);
}

int sys_prop_set(const char *name, const char *value)
{
    if (!valid_name(name) || value == nullptr || strlen(value) >= SYS_PROP_VALUE_MAX) {
        errno = EINVAL;
        return -1;
    }
    std::string path = prop_path(name);
    make_dirs(path.substr(0, path.rfind('/')));
    /* Written aside and renamed, so a reader never sees half a value. */
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    size_t len = strlen(value);
    bool ok = write(fd, value, len) == static_cast<ssize_t>(len);
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

} // extern "C"
