/*
 * Wraps fd in a source and checks it, passing on either step's error.
 */
#include "kfw/kfwcheck.h"

#include "fd_source.h"
#include "kfw_rules.h"

extern "C" int libkfwcheck_check(int fd, uint32_t version[3])
{
    kfw::Source src;
    int ret = kfw::fd_source(&fd, &src);
    return ret != 0 ? ret : kfw::check_file(src, version);
}
