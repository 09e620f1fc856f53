// The file areas' command interpreter: list, get, put, delete and rename, each name checked
// once joined to its area's root; the root itself is never deleted or renamed.
#include "app_ftp_area.h"

#include "relay_log.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace
{

// Replies through the area's own service, which lets both areas share this interpreter.
void answer(const AppFtpArea *area, uint16_t userHandle, const char *text)
{
    BLS_FTP_Server_SendString(area->service, userHandle, text);
}

// The text after the command, from its argument start: one '/' after the command is skipped.
std::string_view argument_of(std::string_view text)
{
    // "GET/a.txt" and "GETa.txt" both give "a.txt", while a space is kept: "GET a.txt" gives "
    // a.txt". A bare "LIS" gives an empty name, which resolves to the root.
    const size_t start = text.size() >= 4 && text[3] == '/' ? 4 : 3;
    return text.size() > start ? text.substr(start) : std::string_view{};
}

// APP_FTP_PATH_INSIDE, APP_FTP_PATH_ROOT or APP_FTP_PATH_REFUSED.
int area_path(const char *root, std::string_view name, char (&out)[PATH_MAX])
{
    return AppFtpAreaPath(root, name.data(), name.size(), out);
}

// The names of a "REN": source up to the first space, target after it (one '/' skipped); the
// root when either is the root.
int rename_names(std::string_view arg, const char *root, char (&source)[PATH_MAX],
                 char (&target)[PATH_MAX])
{
    // The first space splits the names, so a source cannot hold one but a target can: "a.txt /b
    // c.txt" gives "a.txt" and "b c.txt".
    const size_t space = arg.find(' ');
    if (arg.empty() || space == std::string_view::npos)
        return APP_FTP_PATH_REFUSED;
    std::string_view to = arg.substr(space + 1);
    if (!to.empty() && to[0] == '/')
        to.remove_prefix(1);
    const int from = area_path(root, arg.substr(0, space), source);
    const int into = area_path(root, to, target);
    // A refusal outranks the root: when one name is refused and the other is the root, the phone
    // gets the plain "error".
    if (from == APP_FTP_PATH_REFUSED || into == APP_FTP_PATH_REFUSED)
        return APP_FTP_PATH_REFUSED;
    return from == APP_FTP_PATH_ROOT || into == APP_FTP_PATH_ROOT ? APP_FTP_PATH_ROOT
                                                                  : APP_FTP_PATH_INSIDE;
}

// The name of "RNF" and "RNT": from one character after the argument start.
std::string_view second_name(std::string_view arg)
{
    // Drops the separator that argument_of keeps: "RNF a.txt" arrives here as " a.txt" and becomes
    // "a.txt".
    return arg.size() > 1 ? arg.substr(1) : std::string_view{};
}

} // namespace

extern "C" {

void APP_FTP_Server_SetCurrentCmd(AppFtpArea *area, uint16_t userHandle, uint8_t command)
{
    // The old command tells the direction to abort: an upload is received, while a download and a
    // listing are both sent. The other commands have no transfer to stop.
    if (area->current == APP_FTP_CMD_PUT)
        BLS_FTP_Server_AbortReceivingFile(area->service, userHandle);
    else if (area->current == APP_FTP_CMD_GET || area->current == APP_FTP_CMD_LIS)
        BLS_FTP_Server_AbortSendingFile(area->service, userHandle);
    // An RNT that follows its RNF leaves current as it is; the caller then sets it itself.
    if (command == APP_FTP_CMD_RNT && area->current == APP_FTP_CMD_RNF)
        return;
    area->current = command;
}

// remove() takes a file or an empty directory; a directory with entries fails. Success and failure
// both finish through area->end, which sets current back to none.
void processDeleteCmd(AppFtpArea *area, uint16_t userHandle)
{
    if (remove(area->path) == 0) {
        answer(area, userHandle, "Delete successful");
        RELAY_LOG(RELAY_LOG_INFO, "%s, Delete file %s OK\n", "processDeleteCmd", area->path);
    } else {
        answer(area, userHandle, "Delete failed");
        RELAY_LOG(RELAY_LOG_WARNING, "%s, Delete file %s failed\n", "processDeleteCmd", area->path);
    }
    area->path[0] = '\0';
    area->end(userHandle, 0);
}

void processRenameCmd(AppFtpArea *area, uint16_t userHandle)
{
    // Checked apart from the rename so that an unreadable or absent source is answered "error"
    // rather than "Rename failed". RNF does not test that its source exists, so this is where a
    // missing one shows.
    if (access(area->path, R_OK) != 0) {
        // Saved first, because sending the answer may change errno before the log line uses it.
        const int error = errno;
        answer(area, userHandle, "error");
        RELAY_LOG(RELAY_LOG_ERROR, "%s:%d Cannot access to file %s: %s (errno %d)",
                  "processRenameCmd", 347, area->path, strerror(error), error);
    } else if (rename(area->path, area->target) != 0) {
        answer(area, userHandle, "Rename failed");
        RELAY_LOG(RELAY_LOG_WARNING, "%s, Rename file %s to %s failed\n", "processRenameCmd",
                  area->path, area->target);
    } else {
        answer(area, userHandle, "Rename successful");
        RELAY_LOG(RELAY_LOG_INFO, "%s, Rename file %s to %s OK", "processRenameCmd", area->path,
                  area->target);
    }
    // Both names are emptied whatever the outcome, and before area->end runs, so no later step
    // finds a finished rename's paths.
    area->path[0] = '\0';
    area->target[0] = '\0';
    area->end(userHandle, 0);
}

void APP_FTP_Server_ProcessCmd(AppFtpArea *area, uint16_t userHandle, const char *text,
                               uint16_t length, const char *root)
{
    // Ends at the first NUL or at length, whichever comes first, so the text needs no terminator.
    const std::string_view command(text, strnlen(text, length));
    const std::string_view verb = command.substr(0, 3);
    std::string_view arg = argument_of(command);
    // Names are resolved into this local buffer first, so a refused command leaves the area's
    // paths, its current command and a running transfer untouched.
    char path[PATH_MAX];
    const auto refuse = [&] { answer(area, userHandle, "error"); };
    // Deleting or renaming the root would take the whole area away.
    const auto spare_root = [&](const char *failure) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, %s refused: the name is the area root %s\n",
                  "APP_FTP_Server_ProcessCmd", std::string(verb).c_str(), root);
        answer(area, userHandle, failure);
    };

    if (verb == "LIS") {
        // "dir//" becomes "dir"; a lone "/" stays. The root is a valid directory to list, so only
        // a refusal stops this branch.
        while (arg.size() > 1 && arg.back() == '/')
            arg.remove_suffix(1);
        if (area_path(root, arg, path) == APP_FTP_PATH_REFUSED)
            return refuse();
        APP_FTP_Server_SetCurrentCmd(area, userHandle, APP_FTP_CMD_LIS);
        memcpy(area->directory, path, sizeof path);
        processListCmd(area, userHandle);
    } else if (verb == "GET") {
        if (area_path(root, arg, path) == APP_FTP_PATH_REFUSED)
            return refuse();
        // Must come before the copy: a running download was started with a pointer to area->path,
        // and is aborted before that buffer changes.
        APP_FTP_Server_SetCurrentCmd(area, userHandle, APP_FTP_CMD_GET);
        memcpy(area->path, path, sizeof path);
        BLS_FTP_Server_SendFile(area->service, userHandle, area->path, 0, area->end);
    } else if (verb == "PUT") {
        if (area_path(root, arg, path) == APP_FTP_PATH_REFUSED)
            return refuse();
        APP_FTP_Server_SetCurrentCmd(area, userHandle, APP_FTP_CMD_PUT);
        memcpy(area->target, path, sizeof path);
        // An upload keeps its path in target, not in path. area->end is handed over as the
        // completion callback that closes the command.
        BLS_FTP_Server_ReceiveFile(area->service, userHandle, area->target, area->end);
    } else if (verb == "DEL") {
        const int name = area_path(root, arg, path);
        if (name == APP_FTP_PATH_REFUSED)
            return refuse();
        if (name == APP_FTP_PATH_ROOT)
            return spare_root("Delete failed");
        APP_FTP_Server_SetCurrentCmd(area, userHandle, APP_FTP_CMD_DEL);
        memcpy(area->path, path, sizeof path);
        processDeleteCmd(area, userHandle);
    } else if (verb == "REN") {
        char target[PATH_MAX];
        // Both names are resolved before either is stored, so a bad target cannot leave a new
        // source behind in the area.
        const int names = rename_names(arg, root, path, target);
        if (names == APP_FTP_PATH_REFUSED)
            return refuse();
        if (names == APP_FTP_PATH_ROOT)
            return spare_root("Rename failed");
        APP_FTP_Server_SetCurrentCmd(area, userHandle, APP_FTP_CMD_REN);
        memcpy(area->path, path, sizeof path);
        memcpy(area->target, target, sizeof target);
        processRenameCmd(area, userHandle);
    } else if (verb == "RNF") {
        const int name = area_path(root, second_name(arg), path);
        if (name == APP_FTP_PATH_REFUSED)
            return refuse();
        if (name == APP_FTP_PATH_ROOT)
            return spare_root("Rename failed");
        APP_FTP_Server_SetCurrentCmd(area, userHandle, APP_FTP_CMD_RNF);
        memcpy(area->path, path, sizeof path);
        // Nothing is renamed yet: the source waits in area->path, and current stays RNF until the
        // RNT brings the target.
        answer(area, userHandle, "Rename successful");
    } else if (verb == "RNT") {
        // RNT counts only while RNF is current, as another accepted command in between replaces
        // it. A refused RNT leaves RNF in place, so the phone can send a second one with a better
        // name.
        const int name = area->current == APP_FTP_CMD_RNF ? area_path(root, second_name(arg), path)
                                                          : APP_FTP_PATH_REFUSED;
        if (name == APP_FTP_PATH_REFUSED)
            return refuse();
        if (name == APP_FTP_PATH_ROOT)
            return spare_root("Rename failed");
        APP_FTP_Server_SetCurrentCmd(area, userHandle, APP_FTP_CMD_RNT);
        // Needed because APP_FTP_Server_SetCurrentCmd returns early for RNT after RNF.
        area->current = APP_FTP_CMD_RNT;
        memcpy(area->target, path, sizeof path);
        processRenameCmd(area, userHandle);
    } else {
        // Verbs are matched by case, so "lis" ends here too; a running transfer goes on.
        answer(area, userHandle, "error unknown command");
    }
}
}
