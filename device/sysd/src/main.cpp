// mireld: the system daemon.
#include <stdlib.h>
#include <unistd.h>

#include "mireld/mireld.h"

int main()
{
    struct mireld *ctx = nullptr;
    switch (mireld_start(&ctx)) {
    case MIRELD_HALTED:
        pause();
        return 0;
    case MIRELD_NO_MEMORY:
        return 1;
    case MIRELD_STARTED:
        mireld_run(ctx);
        break;
    default:
        break;
    }
    if (mireld_finish(ctx) != nullptr) {
        // init carries out the action; the daemon never ends on its own after one.
        for (;;)
            sleep(1000);
    }
    return 0;
}
