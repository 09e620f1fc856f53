/*
 * Sets the ctl.restart property once per argument; the exit status does not reflect those calls.
 */
#include "earlyboot.h"

#include <cstdio>

#include "kutils/sys_prop.h"

extern "C" int earlyboot_main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: earlyboot <service_name>...\n");
        return 1;
    }
    for (int i = 1; i < argc; i++)
        sys_prop_set("ctl.restart", argv[i]);
    return 0;
}
