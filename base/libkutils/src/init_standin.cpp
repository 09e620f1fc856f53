/*
 * Plays init for service control under a board root: init_standin_apply appends a control set to
 * the record file and, for the "ctl." names it knows, writes the resulting state of the service to
 * the store. The record comes first; when it cannot be opened or written, no state changes.
 */
#include "kutils/init_standin.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"
#include "prop_store.h"

namespace
{

bool is_control(const char *name)
{
    return strncmp(name, "ctl.", 4) == 0 || strcmp(name, "sys.ctl") == 0;
}

void set_service_state(const std::string &service, const char *state)
{
    const std::string name = "init.svc." + service;
    if (kutils::valid_name(name.c_str()))
        kutils::store_set(name.c_str(), state);
}

} // namespace

extern "C" void init_standin_apply(const char *name, const char *value)
{
    if (ozl_board_root() == nullptr || !is_control(name))
        return;
    int fd = open(ozl::board_path(INIT_STANDIN_RECORD).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    const std::string line = std::string(name) + "=" + value + "\n";
    ssize_t written = write(fd, line.data(), line.size());
    close(fd);
    if (written < 0)
        return;
    if (strcmp(name, "ctl.start") == 0 || strcmp(name, "ctl.restart") == 0) {
        set_service_state(value, "running");
    } else if (strcmp(name, "ctl.stop") == 0) {
        set_service_state(value, "stopped");
    } else if (strcmp(name, "ctl.kill") == 0) {
        // No signal number: init's default termination signal.
        const char *colon = strchr(value, ':');
        // "telemexd:15" splits into telemexd and 15 and stops it; "telemexd:10" changes nothing;
        // "telemexd" alone counts as 15.
        if (colon == nullptr)
            colon = value + strlen(value);
        int signal = *colon == ':' ? atoi(colon + 1) : 15;
        if (signal == 9 || signal == 15)
            set_service_state(std::string(value, static_cast<size_t>(colon - value)), "stopped");
    }
}
