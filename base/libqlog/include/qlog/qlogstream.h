// The error-stream buffer: text written through it becomes log records, one per line.
#pragma once

#include <streambuf>

namespace qlog
{
extern std::streambuf *QlogstreamCerr;
} // namespace qlog
