// The platform as the flight program has it when the HAL runs: threads started and the log
// captured, once per process; each case that asks for it starts from an empty log.
#pragma once

#include <string>

namespace hal_test
{

void platform();
// Whether a record whose text contains part was logged under tag, and how many.
bool logged(const std::string &tag, const std::string &part);
int count_logged(const std::string &tag, const std::string &part);
void clear_log();
// Writes a file of the board tree in force, creating its folders.
void write_board_file(const std::string &board_path, const std::string &content);
std::string read_board_file(const std::string &board_path);

} // namespace hal_test
