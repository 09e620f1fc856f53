#include "startup.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "ozl/ozl_board.h"
#include "ozl/sup_system.h"

#define LOCK_PATH "/tmp/.tamber-prog.lock"

namespace
{
/* Open for the life of the process; close-on-exec, so the scripts the program runs do not
 * keep the lock after it ends. */
int lock_fd = -1;
} // namespace

void STARTUP_Single_Instance(void)
{
    std::string path = ozl::board_path(LOCK_PATH);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err != EWOULDBLOCK)
            return;
        sup_printf("tamber-prog is already running (could not lock %s)\n", path.c_str());
        exit(-1);
    }
    sup_printf("%s locked.\n", path.c_str());
    lock_fd = fd;
}
