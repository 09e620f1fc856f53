// earlyboot: restarts the init services named on its command line, in order.
#pragma once

extern "C" int earlyboot_main(int argc, char **argv);
