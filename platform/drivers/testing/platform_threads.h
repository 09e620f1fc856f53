// Starts the platform's thread system once per process for tests that create platform
// threads: a board tree with the "others" control group, the global log context on a captured
// log device, and the end of start-up, so every thread runs as soon as it is resumed.
#pragma once

#include "board_tree.h"

#include <string>
#include <vector>

namespace testing_drivers
{

void start_platform_threads();
// Starts, once per process, the alarms and the timer thread that runs their callbacks, as the
// main thread of a program does (needs start_platform_threads).
void start_alarm_thread();
// The board tree of the process, once the threads are started.
const testing_board::BoardTree &platform_board();

// Texts of the log records written so far under the tag (needs start_platform_threads).
std::vector<std::string> logged(const std::string &tag);
// Whether a record under the tag has exactly this text, or holds this part.
bool was_logged(const std::string &tag, const std::string &text);
bool logged_containing(const std::string &tag, const std::string &part);
void clear_log();

} // namespace testing_drivers
