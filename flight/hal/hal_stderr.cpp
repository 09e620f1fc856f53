/*
 * Replaces the stream buffer of std::cerr without keeping the old one.
 */
#include "hal_stderr.h"

#include <iostream>

#include "qlog/qlogstream.h"

void stdcerr_redirect()
{
    std::cerr.rdbuf(qlog::QlogstreamCerr);
}
