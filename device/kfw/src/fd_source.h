// A KFW source over a file descriptor: positioned reads, retried when interrupted.
#pragma once

#include "kfw_rules.h"

namespace kfw
{

// Fills src for fd (ctx points at the descriptor, which must outlive src): 0, or the negated
// error of the status query.
int fd_source(const int *fd, Source *src);

} // namespace kfw
