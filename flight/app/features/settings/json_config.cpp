/*
 * Holds settings as two JSON trees, the defaults and the user's own, and serves them by dotted
 * key. Construction parses both files, fills whatever the user tree lacks or holds in the wrong
 * kind from the defaults, and saves the result. After that, reads walk a copy of a tree, while
 * writes change the live user tree and save it whole, under one lock. The C functions at the end
 * wrap the class: getters check a value's kind before converting it, and resets send a default
 * through the same path as a write.
 */
#include "json_config.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "ozl/ozl_board.h"
#include "ozl/ozl_file_replace.h"
#include "qlog/qlog.h"

QLOG_COOKIE_DEFINE(LIBCONFIG);

namespace
{

enum { LOG_ERR = 3, LOG_WARNING = 4 };

// Members of the root are at depth 1, so a.b.c.d.e is accepted and a sixth part, a.b.c.d.e.f, is
// an error in merge.
constexpr int MAX_DEPTH = 5;
/* The program's own document is under 1 KiB (two sections of a few keys, strings of at most
 * 52 bytes); a user file past this bound is not a settings file and would only hold the start
 * up while it is parsed. */
constexpr size_t LARGEST_USER_FILE = 64 * 1024;

#define CONFIG_LOG(priority, ...) qlog_log((priority), &__qlog_cookie_LIBCONFIG, __VA_ARGS__)

/* The reader throws on some documents (nesting past its stack limit): those do not parse
 * either. */
bool parse(Json::Reader &reader, std::istream &in, Json::Value &tree)
{
    try {
        return reader.parse(in, tree, false);
    } catch (const std::exception &) {
        tree = Json::Value();
        return false;
    }
}

enum UserText {
    USER_TEXT_READ,
    USER_TEXT_MISSING,
    USER_TEXT_UNREADABLE,
    USER_TEXT_IRREGULAR,
    USER_TEXT_TOO_LARGE
};

/* The user file's text. Only a regular file is read, and no more than the bound past its size:
 * a FIFO would wait for a writer or feed without end, a device node (/dev/zero) never ends, and
 * a size from stat says nothing of what a read returns. */
UserText read_user_text(const std::string &path, std::string &text)
{
    // O_NONBLOCK is for the open itself: the type can be checked only once the file is open, and
    // opening a FIFO with no writer would block here.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? USER_TEXT_MISSING : USER_TEXT_UNREADABLE;
    struct stat st;
    UserText result = USER_TEXT_READ;
    if (fstat(fd, &st) != 0)
        result = USER_TEXT_UNREADABLE;
    else if (!S_ISREG(st.st_mode))
        result = USER_TEXT_IRREGULAR;
    char buffer[4096];
    while (result == USER_TEXT_READ) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result = n < 0 ? USER_TEXT_UNREADABLE : USER_TEXT_READ;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        // Tested after each chunk, so the text passes the bound by at most 4096 bytes. A file of
        // exactly 65536 bytes is accepted, one byte more is not.
        if (text.size() > LARGEST_USER_FILE)
            result = USER_TEXT_TOO_LARGE;
    }
    close(fd);
    return result;
}

/* Whether a user value can be read as the kind of its default, with the getters' predicates;
 * objects are merged member by member instead. */
bool readable_as(const Json::Value &fallback, const Json::Value &value)
{
    switch (fallback.type()) {
    case Json::nullValue:
        return true;
    case Json::objectValue:
        return value.isObject();
    case Json::intValue:
    case Json::uintValue:
        // Signed and unsigned defaults both use isInt, as json_config_get_int does, so a value
        // that getter would refuse is replaced by merge.
        return value.isInt();
    case Json::realValue:
        return value.isDouble();
    default:
        return value.type() == fallback.type();
    }
}

} // namespace

class JsonConfig
{
  public:
    JsonConfig(const char *defaultsPath, const char *userPath, int *error);

    Json::Value readUserKey(const std::string &key, int *error)
    {
        return readKey(user, key, error);
    }
    Json::Value readDefaultKey(const std::string &key, int *error)
    {
        return readKey(defaults, key, error);
    }
    void writeKey(const std::string &key, const Json::Value &value, int *error);

  private:
    static std::vector<std::string> splitKey(const std::string &key);
    Json::Value readKey(const Json::Value &tree, const std::string &key, int *error);
    void merge(const Json::Value &source, Json::Value &destination, int depth, int *error,
               const std::string &path = "");
    /* Under lock: the old file stays unless the new one is whole on disk. */
    void save(const Json::Value &tree);
    void readUser();

    std::string defaultsPath;
    Json::Value defaults;
    Json::Reader defaultsReader;
    std::ifstream defaultsStream;
    std::string userPath;
    Json::Value user;
    Json::Reader userReader;
    Json::StyledStreamWriter writer{"\t"};
    // Guards the trees and the saving of the user file. It is not recursive: merge and save run
    // with it held and do not take it.
    std::mutex lock;
};

// error is stored only on a failure, so the caller clears it first. A failure does not stop the
// construction: the user file is still read, merged and saved.
JsonConfig::JsonConfig(const char *defaults_path, const char *user_path, int *error)
    : defaultsPath(ozl::board_path(defaults_path)), userPath(ozl::board_path(user_path))
{
    defaultsStream.open(defaultsPath);
    if (!defaultsStream.is_open()) {
        CONFIG_LOG(LOG_ERR, "File does not exist or wrong format");
        *error = JSON_CONFIG_ERR_OPEN;
    } else if (!parse(defaultsReader, defaultsStream, defaults)) {
        CONFIG_LOG(LOG_ERR, "File parsing went wrong");
        *error = JSON_CONFIG_ERR_PARSE;
    }
    defaultsStream.close();
    // Called before the lock is taken, because readUser locks for itself when it restores the
    // defaults.
    readUser();
    std::lock_guard<std::mutex> guard(lock);
    merge(defaults, user, 0, error);
    save(user);
}

/* A missing user file is silent; one that is not a regular file, cannot be read, is too large or
 * whose root is not an object is named once, and all restore the defaults. */
void JsonConfig::readUser()
{
    std::string text;
    switch (read_user_text(userPath, text)) {
    case USER_TEXT_READ: {
        std::istringstream in(text);
        // A root of null passes as well as an object: merge then fills it with the defaults. Text
        // that does not parse, or an array or bare value, falls through to the warning below.
        if (parse(userReader, in, user) && (user.isObject() || user.isNull()))
            return;
        [[fallthrough]];
    }
    case USER_TEXT_UNREADABLE:
        CONFIG_LOG(LOG_WARNING, "User settings %s cannot be read: defaults restored",
                   userPath.c_str());
        break;
    case USER_TEXT_MISSING:
        break;
    case USER_TEXT_IRREGULAR:
        CONFIG_LOG(LOG_WARNING, "User settings %s is not a regular file: defaults restored",
                   userPath.c_str());
        break;
    case USER_TEXT_TOO_LARGE:
        CONFIG_LOG(LOG_WARNING, "User settings %s larger than %zu bytes: defaults restored",
                   userPath.c_str(), LARGEST_USER_FILE);
        break;
    }
    // A rejected document may have left something in the tree; once emptied, it takes every
    // default in the merge that follows.
    user = Json::Value();
    std::lock_guard<std::mutex> guard(lock);
    save(defaults);
}

// Empty parts are dropped: "a..b." gives a and b, while "." gives none.
std::vector<std::string> JsonConfig::splitKey(const std::string &key)
{
    std::vector<std::string> parts;
    std::stringstream in(key);
    for (std::string part; std::getline(in, part, '.');)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// error is never cleared here. A key without parts returns the whole tree with no error, which the
// kind check in read_checked or reset then refuses.
Json::Value JsonConfig::readKey(const Json::Value &tree, const std::string &key, int *error)
{
    std::vector<std::string> parts = splitKey(key);
    Json::Value value;
    {
        // The tree is copied so that the walk below needs no lock and a write in the meantime
        // cannot change what it sees.
        std::lock_guard<std::mutex> guard(lock);
        value = tree;
    }
    for (const std::string &part : parts) {
        if (value.isObject()) {
            // The const operator[] gives null for a missing name instead of inserting it. The
            // member is copied out first because value owns it and is about to be overwritten.
            Json::Value member = static_cast<const Json::Value &>(value)[part];
            value = member;
            if (value.isNull()) {
                CONFIG_LOG(LOG_ERR, "Error reading key");
                *error = JSON_CONFIG_ERR_READ_KEY;
            }
        } else {
            CONFIG_LOG(LOG_ERR, "Error reading key : config does not exist in current file");
            *error = JSON_CONFIG_ERR_READ_KEY;
        }
    }
    return value;
}

void JsonConfig::writeKey(const std::string &key, const Json::Value &newValue, int *error)
{
    std::vector<std::string> parts = splitKey(key);
    *error = JSON_CONFIG_OK;
    std::lock_guard<std::mutex> guard(lock);
    /* Walked without inserting members, so a failed write leaves the tree as it was. */
    Json::Value *value = parts.empty() ? nullptr : &user;
    if (parts.empty()) {
        CONFIG_LOG(LOG_ERR, "Error writing key");
        *error = JSON_CONFIG_ERR_WRITE_KEY;
    }
    for (const std::string &part : parts) {
        if (value != nullptr && value->isObject()) {
            // A member that holds null counts as missing. isMember comes first, since operator[]
            // on this non-const tree would add the name.
            bool present = value->isMember(part) && !(*value)[part].isNull();
            value = present ? &(*value)[part] : nullptr;
            if (!present) {
                CONFIG_LOG(LOG_ERR, "Error writing key");
                *error = JSON_CONFIG_ERR_WRITE_KEY;
            }
        } else {
            CONFIG_LOG(LOG_ERR, "Error writing key : config does not exist in current file");
            *error = JSON_CONFIG_ERR_WRITE_KEY;
        }
    }
    if (*error != JSON_CONFIG_OK || value == nullptr)
        return;
    *value = newValue;
    // A failed save is only logged: the new value stays in memory, the caller still gets
    // JSON_CONFIG_OK, and the next successful save writes it with the rest.
    save(user);
}

// Walks the defaults, so members that only the user document has are left alone. path only serves
// the log message.
void JsonConfig::merge(const Json::Value &source, Json::Value &destination, int depth, int *error,
                       const std::string &path)
{
    int childDepth = depth + 1;
    if (source.isNull() || !source.isObject())
        return;
    for (const std::string &name : source.getMemberNames()) {
        const Json::Value &from = source[name];
        // Asked before the next line, whose operator[] inserts a null member when there is none.
        // This separates a null in the file, which is logged, from a missing name, which is filled
        // silently.
        const bool present = destination.isMember(name);
        Json::Value &to = destination[name];
        const std::string key = path.empty() ? name : path + "." + name;
        // With a default of 3, a user value of "3" fails isInt, is emptied and then takes the 3. A
        // null default sets no kind, so any user value under it stays.
        if (present && !from.isNull() && (to.isNull() || !readable_as(from, to))) {
            // Read as its kind it would give 0 for ever: it counts as missing.
            CONFIG_LOG(LOG_WARNING,
                       "User setting %s cannot be read as its default: default restored",
                       key.c_str());
            to = Json::Value();
        }
        if (to.isNull() || (from.isObject() && !to.isObject()))
            to = from;
        merge(from, to, childDepth, error, key);
        if (childDepth > MAX_DEPTH) {
            CONFIG_LOG(LOG_ERR, "Config file cannot be more than 5 levels deep");
            *error = JSON_CONFIG_ERR_TOO_DEEP;
            return;
        }
    }
}

void JsonConfig::save(const Json::Value &tree)
{
    std::ostringstream text;
    writer.write(text, tree);
    const std::string document = text.str();
    const ozl_file_part part = {document.data(), document.size()};
    const std::string temporary = userPath + ".tmp";
    if (ozl_file_replace(userPath.c_str(), temporary.c_str(), &part, 1, 0644) != 0)
        CONFIG_LOG(LOG_ERR, "Could not save %s: %s", userPath.c_str(), strerror(errno));
}

namespace
{

// Null comes back exactly when a code was stored in error: readKey reports a null member as an
// error, and the kind predicates refuse null. The getters rely on this to tell a failure from a
// value.
Json::Value read_checked(JsonConfig *config, const char *key, int *error,
                         bool (Json::Value::*kind)() const)
{
    // A local code, so that one left in error by an earlier read is not taken for a failure of
    // this one.
    int read_error = JSON_CONFIG_OK;
    Json::Value value = config->readUserKey(key, &read_error);
    if (read_error != JSON_CONFIG_OK) {
        *error = read_error;
        return Json::Value();
    }
    if (!(value.*kind)()) {
        *error = JSON_CONFIG_ERR_KIND;
        return Json::Value();
    }
    return value;
}

int write(JsonConfig *config, const char *key, const Json::Value &value)
{
    int error = JSON_CONFIG_OK;
    config->writeKey(key, value, &error);
    return error;
}

int reset(JsonConfig *config, const char *key, bool (Json::Value::*kind)() const)
{
    int error = JSON_CONFIG_OK;
    Json::Value value = config->readDefaultKey(key, &error);
    if (error != JSON_CONFIG_OK)
        return error;
    if (!(value.*kind)())
        return JSON_CONFIG_ERR_KIND;
    return write(config, key, value);
}

} // namespace

JsonConfig *json_config_create(const char *defaults_path, const char *user_path, int *error)
{
    return new JsonConfig(defaults_path, user_path, error);
}

void json_config_destroy(JsonConfig *config)
{
    delete config;
}

int json_config_get_int(JsonConfig *config, const char *key, int *error)
{
    Json::Value value = read_checked(config, key, error, &Json::Value::isInt);
    return value.isNull() ? 0 : value.asInt();
}

float json_config_get_float(JsonConfig *config, const char *key, int *error)
{
    Json::Value value = read_checked(config, key, error, &Json::Value::isDouble);
    return value.isNull() ? 0.0f : value.asFloat();
}

bool json_config_get_bool(JsonConfig *config, const char *key, int *error)
{
    Json::Value value = read_checked(config, key, error, &Json::Value::isBool);
    return value.isNull() ? false : value.asBool();
}

void json_config_get_string(JsonConfig *config, const char *key, char *buffer, size_t size,
                            int *error)
{
    Json::Value value = read_checked(config, key, error, &Json::Value::isString);
    if (value.isNull() || size == 0)
        return;
    std::string text = value.asString();
    // size is at least 1 here, so size - 1 cannot wrap. With size 16, a text of 20 bytes is cut to
    // 15 and the terminator goes at index 15.
    size_t n = std::min(text.size(), size - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

int json_config_set_int(JsonConfig *config, int value, const char *key)
{
    return write(config, key, Json::Value(value));
}

int json_config_set_float(JsonConfig *config, float value, const char *key)
{
    // Widening a float to double is exact, so json_config_get_float gives the same number back,
    // and the stored kind is real even for 2.0.
    return write(config, key, Json::Value(static_cast<double>(value)));
}

int json_config_set_bool(JsonConfig *config, int value, const char *key)
{
    return write(config, key, Json::Value(value == 1));
}

int json_config_set_string(JsonConfig *config, const char *value, const char *key)
{
    return write(config, key, Json::Value(value));
}

int json_config_reset_float(JsonConfig *config, const char *key)
{
    return reset(config, key, &Json::Value::isDouble);
}

int json_config_reset_bool(JsonConfig *config, const char *key)
{
    return reset(config, key, &Json::Value::isBool);
}
