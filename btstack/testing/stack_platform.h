// The platform services the stack runs on, started once per test process: the platform
// threads, the alarm thread a program's main thread would run, the supervisor and its timers.
#pragma once

namespace azurn_testing
{

void start_stack_platform();

} // namespace azurn_testing
