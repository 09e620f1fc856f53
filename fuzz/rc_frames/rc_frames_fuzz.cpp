// The handheld remote as the relay passes it on: input = records of one event byte (connected,
// reconnected, disconnected, frame) and, for a frame, its seven bytes, fed to the driver's
// handlers with the shipped quadcopter mapping; what they post is drained after each input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "../run_folder.h"
#include "behaviour.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "mapper.h"
#include "project.h"
#include "rc_driver_context.h"
#include "rc_driver_frames.h"

namespace
{

enum Event { CONNECTED, RECONNECTED, DISCONNECTED, FRAME, EVENT_COUNT };

BEHAVIOUR_context_t *behaviour;
RC_DriverContext rc{};

void drain()
{
    BEHAVIOUR_message_t m;
    while (sup_mbox2_tryget(behaviour->mailbox, &m) == 0)
        free(m.data);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string root =
        fuzz_run_folder(std::filesystem::temp_directory_path() / "rc-frames-fuzz-XXXXXX");
    if (root.empty())
        abort();
    setenv("BOARD_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/etc/config");
    std::filesystem::create_directories(root + "/var/lib/config");
    std::filesystem::copy_file(SIM_BOARD_TREE "/etc/config/quadMod-mapping.cfg",
                               root + "/etc/config/quadMod-mapping.cfg");
    sys_prop_set("ro.hardware", "zephyxvkm4board");
    idy_init();
    int error = 0;
    behaviour = BEHAVIOUR_New(&project, &error);
    rc.behaviour = behaviour;
    rc.wake_pipe[0] = rc.wake_pipe[1] = -1;
    sup_mutex_init(&rc.lock, 0);
    if (behaviour == nullptr || mapper_create(&rc.quad_mapper, &rc, "quadMod-mapping") != 0)
        abort();
    rc_driver_build_expo_tables();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (size_t at = 0; at < size;) {
        switch (data[at++] % EVENT_COUNT) {
        case CONNECTED:
            rc_driver_on_connected(&rc, true);
            break;
        case RECONNECTED:
            rc_driver_on_connected(&rc, false);
            break;
        case DISCONNECTED:
            rc_driver_on_disconnected(&rc);
            break;
        case FRAME:
            // The relay's reader drops a message without all seven bytes.
            if (size - at < DRONE_PADLO_TX_FRAME_SIZE)
                return 0;
            rc_driver_on_frame(&rc, data + at);
            at += DRONE_PADLO_TX_FRAME_SIZE;
            break;
        }
        drain();
    }
    return 0;
}
