// memprobe: write and read throughput of a file.
#pragma once

extern "C" int memprobe_main(int argc, char **argv);
