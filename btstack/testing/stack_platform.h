// The platform services the stack runs on, started once per test process: the platform
// threads, the alarm thread a program's main thread would run, the supervisor and its timers.
#pragma once

#include <string>

namespace azurn_testing
{

void start_stack_platform();
// Whether a thread of that name has listed itself, which it does once its start-up is over: the
// start-up reads the board root and the log levels, which a test may change only after.
bool thread_listed(const std::string &name);

} // namespace azurn_testing
