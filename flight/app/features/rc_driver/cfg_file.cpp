/*
 * Gives each module a writable configuration file, seeded from a default, and moves its contents
 * to and from libconfig trees. A read first makes sure the writable file exists, so the first read
 * of a module may also write to disk. Seeding and saving both gather the full contents in memory
 * and pass them to ozl_file_replace together with a temporary name in the same folder. Failures
 * are returned as negative errno values, and nothing is remembered between calls.
 */
#include "cfg_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ozl/ozl_board.h"
#include "ozl/ozl_file_replace.h"
#include "qlog/qlog.h"

QLOG_COOKIE_DEFINE(config);

namespace
{

enum { LOG_ERR = 3, LOG_WARNING = 4, LOG_DEBUG = 7 };

constexpr const char *USER_FOLDER = "/var/lib/config";
constexpr const char *DEFAULT_FOLDER = "/etc/config";

#define CFG_LOG(priority, ...) qlog_log((priority), &__qlog_cookie_config, __VA_ARGS__)
#define CFG_FAIL(operation, text, err)                                                             \
    CFG_LOG(LOG_ERR, "%s:%d: %s err=%d(%s)", operation, __LINE__, text, err, strerror(err))

// The complete path goes through board_path, not just the folder. With module "quadMod-mapping"
// and suffix ".cfg.tmp", the path handed over is "/var/lib/config/quadMod-mapping.cfg.tmp". The
// module must not be null, since it is appended to a std::string.
std::string file_name(const char *folder, const char *module, const char *suffix)
{
    return ozl::board_path(std::string(folder) + "/" + module + suffix);
}

int create_config_dir()
{
    if (mkdir(ozl::board_path(USER_FOLDER).c_str(), 0755) == 0) {
        CFG_LOG(LOG_DEBUG, "cfd directory created");
        return 0;
    }
    // Creating first and accepting EEXIST makes repeated calls harmless and needs no separate
    // existence check. Only the last folder level is created; its parent must already exist.
    if (errno == EEXIST)
        return 0;
    // Saved before logging, because the calls made while logging may change errno.
    const int err = errno;
    CFG_FAIL("create_config_dir", "cannot create directory", err);
    return -err;
}

// The whole default file, or a negative errno value.
int read_default(const std::string &path, std::vector<char> *bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // A missing default is left for cfg_read to report as a warning, so it is not logged as an
        // error here.
        if (err != ENOENT)
            CFG_FAIL("create_cfg_file", "unable to open fd_in", err);
        return -err;
    }
    struct stat st;
    int result = 0;
    if (fstat(fd, &st) != 0) {
        result = -errno;
        CFG_FAIL("create_cfg_file", "fstat", -result);
    } else {
        // The size is taken once. An empty file skips the loop and succeeds with no bytes.
        bytes->resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        // read may return fewer bytes than asked, so done advances until the whole size is in; an
        // interrupted call is simply repeated.
        while (done < bytes->size()) {
            const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // End of file before the expected size means the file shrank after fstat; read
                // sets no errno for that, so -EIO stands in.
                result = n == 0 ? -EIO : -errno;
                CFG_FAIL("create_cfg_file", "unable to copy file", -result);
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    close(fd);
    return result;
}

} // namespace

extern "C" {

int create_cfg_file(const char *module)
{
    const int made = create_config_dir();
    if (made < 0) {
        CFG_FAIL("create_cfg_file", "unable to create config dir", -made);
        return made;
    }
    const std::string user = file_name(USER_FOLDER, module, ".cfg");
    // An existing user file ends the work here, so saved settings are not overwritten by the
    // default. Only existence is tested, not whether the file can be read or parsed.
    if (access(user.c_str(), F_OK) == 0)
        return 0;
    // The copy goes through a temporary file and a rename: a missing default, or a copy cut
    // short, leaves no user file, so the next start copies again.
    std::vector<char> bytes;
    const int read = read_default(file_name(DEFAULT_FOLDER, module, ".cfg"), &bytes);
    if (read < 0)
        return read;
    // The part only points into bytes, which must stay alive and unchanged until the replacement
    // returns.
    const ozl_file_part part{bytes.data(), bytes.size()};
    const std::string temporary = file_name(USER_FOLDER, module, ".cfg.tmp");
    if (ozl_file_replace(user.c_str(), temporary.c_str(), &part, 1, 0600) != 0) {
        const int err = errno;
        CFG_FAIL("create_cfg_file", "unable to copy file", err);
        return -err;
    }
    return 0;
}

// On an early return from the creation step config has not been initialised, so the caller must
// not destroy it. After a failed parse it is destroyed here, and only a return of 0 hands it over.
int cfg_read(const char *module, config_t *config)
{
    const int created = create_cfg_file(module);
    if (created < 0) {
        if (created == -ENOENT)
            CFG_LOG(LOG_WARNING, "no config file found for module %s", module);
        else
            CFG_LOG(LOG_ERR, "unable to init config");
        return created;
    }
    const std::string user = file_name(USER_FOLDER, module, ".cfg");
    config_init(config);
    if (config_read_file(config, user.c_str()) == CONFIG_TRUE)
        return 0;
    int result = -EINVAL;
    // The error type, file, line and text live inside config, so they are read before
    // config_destroy.
    switch (config_error_type(config)) {
    case CONFIG_ERR_FILE_IO:
        result = -EIO;
        break;
    case CONFIG_ERR_PARSE:
        result = -EBADMSG;
        CFG_LOG(LOG_ERR, "Parsing error: %s: %d: %s",
                config_error_file(config) != nullptr ? config_error_file(config) : user.c_str(),
                config_error_line(config), config_error_text(config));
        break;
    default:
        break;
    }
    config_destroy(config);
    return result;
}

int cfg_write(const char *module, const config_t *config)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    if (stream == nullptr) {
        const int err = errno;
        CFG_FAIL("cfg_write", "unable to open temp file stream", err);
        return -err;
    }
    config_write(config, stream);
    // Closing the stream is what makes text and size final; the buffer then belongs to this
    // function and is freed after the replacement.
    fclose(stream);
    const std::string user = file_name(USER_FOLDER, module, ".cfg");
    const std::string temporary = file_name(USER_FOLDER, module, ".cfg.tmp");
    const ozl_file_part part{text, size};
    int result = 0;
    if (ozl_file_replace(user.c_str(), temporary.c_str(), &part, 1, 0600) != 0) {
        // Captured before the log call, which could change errno.
        result = -errno;
        CFG_LOG(LOG_ERR, "cannot rename '%s' to '%s': %d(%s)", temporary.c_str(), user.c_str(),
                -result, strerror(-result));
    }
    free(text);
    return result;
}
}
