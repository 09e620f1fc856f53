// logbundle: archives the debug folders of former boots and prunes old archives.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kutils/sys_prop.h"
#include "qlog/qlog.h"
#include "remove_tree.h"

QLOG_COOKIE_DEFINE(logbundle);

namespace
{

enum { LOG_ERR = 3, LOG_WARN = 4, LOG_NOTICE = 5, LOG_INFO = 6, LOG_DEBUG = 7 };
#define LOG(prio, ...) qlog_log((prio), &__qlog_cookie_logbundle, __VA_ARGS__)

constexpr int DEFAULT_HISTORY = 3;
// An archive path of exactly 127 characters is accepted, while PATH_LIMIT is tested with >= and so
// admits 255 at most.
constexpr size_t ARCHIVE_PATH_MAX = 127;
constexpr size_t PATH_LIMIT = 256;

void usage(const char *program)
{
    // basename may change the text it is given, so it works on a copy.
    char copy[256];
    snprintf(copy, sizeof copy, "%s", program);
    fprintf(stderr, "Usage: %s [-h HISTORY_SIZE] debug_dir\n", basename(copy));
    fprintf(stderr, "  HISTORY_SIZE: Max number of boots to keep log data for.\n"
                    "                0 to keep all the archives.\n");
}

// Digits from text: their count, with their value in *value.
size_t digits(const char *text, long long *value)
{
    size_t n = 0;
    long long v = 0;
    while (text[n] >= '0' && text[n] <= '9')
        v = v * 10 + (text[n++] - '0');
    *value = v;
    return n;
}

// "<1..14 digits>_<digits>": the name of a former boot's folder.
bool is_boot_folder(const char *name)
{
    // For "42_170" n is 2 and m is 3, and the name must end right there. Names such as "archives"
    // or ".." fail at once because they do not begin with a digit.
    long long v;
    size_t n = digits(name, &v);
    if (n < 1 || n > 14 || name[n] != '_')
        return false;
    size_t m = digits(name + n + 1, &v);
    return m > 0 && name[n + 1 + m] == '\0';
}

// The boot count an archive name begins with, or -1.
long long archive_boot(const char *name)
{
    // "0042_170.tar.lzo" gives 42. What follows the underscore is not looked at, and prune leaves
    // names that give -1 alone.
    long long v;
    size_t n = digits(name, &v);
    return n >= 1 && n <= 13 && name[n] == '_' ? v : -1;
}

// The boot count from the system property, or 0 when it is unset, not a whole number or not
// positive. The default text "invalid" fails the number test, so an unset property takes the same
// way as a bad one.
long long current_boot()
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get("persist.bootcount", value, "invalid");
    char *end;
    long long boot = strtoll(value, &end, 10);
    return end != value && *end == '\0' && boot > 0 ? boot : 0;
}

// Entries of folder for which keep holds, sorted; false when it cannot be listed.
template <typename Keep>
bool list(const std::string &folder, Keep keep, std::vector<std::string> &out)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    // readdir returns null both at the end and on an error, and only errno tells them apart. The
    // result is taken before closedir, which may set errno itself.
    errno = 0;
    while (const dirent *entry = readdir(dir))
        if (keep(entry->d_name))
            out.push_back(entry->d_name);
    bool ok = errno == 0;
    closedir(dir);
    // This is text order, not numeric order: "10_1" comes before "9_1".
    std::sort(out.begin(), out.end());
    return ok;
}

// Runs program with its output on out and, unless in is negative, its input from in. The dup2
// copies survive the exec, while the originals passed by archive are close-on-exec and vanish.
// what is a format with one %s for the error text. A child that cannot exec leaves with _exit, so
// it does not run the parent's exit handlers or flush its buffers.
pid_t spawn(const char *program, char *const argv[], int in, int out, const char *what)
{
    pid_t pid = fork();
    if (pid < 0) {
        LOG(LOG_ERR, "Failed to fork for tar: %s", strerror(errno));
        return -1;
    }
    if (pid == 0) {
        if (in >= 0)
            dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        execvp(program, argv);
        LOG(LOG_ERR, what, strerror(errno));
        _exit(127);
    }
    return pid;
}

// True only for a normal exit with status 0. A negative pid, which spawn returns when fork fails,
// counts as a failed process.
bool wait_ok(pid_t pid)
{
    if (pid < 0)
        return false;
    int status;
    if (waitpid(pid, &status, 0) < 0) {
        LOG(LOG_ERR, "waitpid() failed: %s", strerror(errno));
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        LOG(LOG_NOTICE, "Process %i exited with no error.", pid);
        return true;
    }
    if (WIFEXITED(status))
        LOG(LOG_WARN, "Process %i exited with status %i", pid, WEXITSTATUS(status));
    else
        LOG(LOG_WARN, "Process %i terminated by signal %i", pid, WTERMSIG(status));
    return false;
}

// Packs one boot folder through a pipe from tar to lzop into the archives folder, then removes the
// source. name is joined to debug_dir without a separator, so debug_dir has to end with a slash.
// The folder is removed only if both processes succeeded, so a failure does not cost the log data.
bool archive(const std::string &debug_dir, const std::string &name)
{
    const std::string output = debug_dir + "archives/" + name + ".tar.lzo";
    if (output.size() > ARCHIVE_PATH_MAX) {
        LOG(LOG_ERR, "File name is too long, unable to create output path.");
        return false;
    }
    LOG(LOG_DEBUG, "Output archive path: %s", output.c_str());
    const std::string source = debug_dir + name;
    if (source.size() >= PATH_LIMIT) {
        LOG(LOG_ERR, "File name is too long, unable to create source path.");
        return false;
    }
    LOG(LOG_DEBUG, "Source path: %s", source.c_str());
    // O_EXCL refuses an existing archive instead of overwriting it; the source folder then stays
    // as it is.
    int file = open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) {
        LOG(LOG_ERR, "Failed to create output archive file: %s", strerror(errno));
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        LOG(LOG_ERR, "Failed to create pipe: %s", strerror(errno));
        close(file);
        return false;
    }
    // execvp wants writable strings, hence the arrays and the copy of source. With -C and "." tar
    // stores the paths relative to the boot folder.
    char tar[] = "tar", c[] = "-c", C[] = "-C", dot[] = ".";
    std::string src = source;
    char *tar_argv[] = {tar, c, C, src.data(), dot, nullptr};
    pid_t tar_pid = spawn("tar", tar_argv, -1, fds[1], "Failed to exec tar: %s");
    if (tar_pid > 0)
        LOG(LOG_DEBUG, "tar PID: %i", tar_pid);
    char lzop[] = "lzop";
    char *lzop_argv[] = {lzop, c, nullptr};
    pid_t lzop_pid = spawn("lzop", lzop_argv, fds[0], file, "Failed to exec compressor: %s");
    if (lzop_pid > 0)
        LOG(LOG_DEBUG, "compressor PID: %i", lzop_pid);
    // The parent must close its pipe ends before it waits. lzop sees the end of its input only
    // when no write end is left open, and tar would block on a full pipe instead of failing if
    // lzop were gone while a read end stayed open here.
    close(fds[0]);
    close(fds[1]);
    close(file);
    // Both are waited for before either result is judged, so that no child is left unreaped.
    bool tar_ok = wait_ok(tar_pid);
    bool lzop_ok = wait_ok(lzop_pid);
    if (!tar_ok)
        LOG(LOG_ERR, "tar process exited abnormally");
    if (!lzop_ok)
        LOG(LOG_ERR, "compressor process exited abnormally");
    if (!tar_ok || !lzop_ok) {
        LOG(LOG_ERR, "Failed to process directory %s", name.c_str());
        return false;
    }
    // The archive is complete by now, so a folder that cannot be removed is logged but does not
    // turn the result into a failure.
    if (remove_tree(source.c_str()) != 0)
        LOG(LOG_ERR, "Failed to remove %s: %s", source.c_str(), strerror(errno));
    else
        LOG(LOG_DEBUG, "%s removed.", source.c_str());
    return true;
}

// Removes the archives whose boot number lies outside oldest..boot. With oldest 8 and boot 10,
// those of boots 7 and 11 go and those of 8, 9 and 10 stay. Both bounds are 0 when the boot count
// is unknown, and then nothing is removed. An entry that fails is logged and the rest are still
// handled.
void prune(const std::string &debug_dir, const std::vector<std::string> &names, long long oldest,
           long long boot)
{
    if (oldest == 0 && boot == 0)
        return;
    for (const std::string &name : names) {
        long long n = archive_boot(name.c_str());
        if (n < 0 || (n >= oldest && n <= boot))
            continue;
        LOG(LOG_INFO, "Removing %s", name.c_str());
        std::string path = debug_dir + "/archives/" + name;
        if (path.size() >= PATH_LIMIT) {
            LOG(LOG_ERR, "File name is too long, unable to create absolute path.");
            continue;
        }
        // lstat does not follow links, so a link to a folder is itself removed and its target is
        // left alone.
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            LOG(LOG_ERR, "lstat() on %s failed: %s", path.c_str(), strerror(errno));
            LOG(LOG_ERR, "Failed to remove element %s", name.c_str());
            continue;
        }
        int r = S_ISDIR(st.st_mode) ? remove_tree(path.c_str()) : remove(path.c_str());
        if (r != 0) {
            LOG(LOG_ERR,
                S_ISDIR(st.st_mode) ? "nftw() on %s failed: %s" : "remove() on %s failed: %s",
                path.c_str(), strerror(errno));
            LOG(LOG_ERR, "Failed to remove element %s", name.c_str());
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    int history = DEFAULT_HISTORY;
    int option;
    while ((option = getopt(argc, argv, "h:")) != -1) {
        if (option != 'h') {
            usage(argv[0]);
            return 1;
        }
        char *end;
        long value = strtol(optarg, &end, 10);
        if (*optarg == '\0' || *end != '\0' || value < 0) {
            fprintf(stderr, "-h: invalid value.\n");
            usage(argv[0]);
            return 1;
        }
        history = static_cast<int>(value);
    }
    if (argc - optind != 1) {
        fprintf(stderr, "Invalid number of arguments.\n");
        usage(argv[0]);
        return 1;
    }
    const std::string debug_dir = argv[optind];
    const long long boot = current_boot();
    // The current boot counts as one of those kept: boot 10 with a history of 3 gives 8. Early
    // boots are held at 0, so boot 1 gives 0 and not -1.
    const long long oldest = history == 0 ? 0 : std::max(boot - history + 1, 0LL);

    std::vector<std::string> folders;
    DIR *dir = opendir(debug_dir.c_str());
    if (dir == nullptr) {
        LOG(LOG_ERR, "Failed to open debug directory: %s", strerror(errno));
        return 1;
    }
    closedir(dir);
    auto is_folder = [&debug_dir](const char *name) {
        struct stat st;
        return is_boot_folder(name) && lstat((debug_dir + name).c_str(), &st) == 0 &&
               S_ISDIR(st.st_mode);
    };
    if (!list(debug_dir, is_folder, folders)) {
        LOG(LOG_ERR, "Failed to get the list of directories to backup: %s", strerror(errno));
        return 1;
    }
    // A folder whose archiving fails stays in place, and neither the other folders nor the pruning
    // are held up by it.
    for (const std::string &name : folders) {
        LOG(LOG_INFO, "Processing %s", name.c_str());
        archive(debug_dir, name);
    }
    // Listed after the archiving, so archives made in this run are pruned by the same rule as
    // older ones.
    std::vector<std::string> archives;
    if (!list(
            debug_dir + "/archives", [](const char *name) { return name[0] != '.'; }, archives)) {
        LOG(LOG_ERR, "Failed to get the list of elements to remove: %s", strerror(errno));
        return 1;
    }
    prune(debug_dir, archives, oldest, boot);
    return 0;
}
