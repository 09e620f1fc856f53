/*
 * Wraps the platform's test drivers for the HAL tests: thread start, searches of the captured log,
 * and files of the board tree, whose paths go through ozl::board_path.
 */
#include "tests/hal_test_env.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ozl/ozl_board.h"
#include "platform_threads.h"

namespace hal_test
{

void platform()
{
    testing_drivers::start_platform_threads();
    testing_drivers::clear_log();
}

int count_logged(const std::string &tag, const std::string &part)
{
    int n = 0;
    // A record counts once, however often part occurs in its text.
    for (const auto &text : testing_drivers::logged(tag))
        if (text.find(part) != std::string::npos)
            n++;
    return n;
}

bool logged(const std::string &tag, const std::string &part)
{
    return count_logged(tag, part) > 0;
}

void clear_log()
{
    testing_drivers::clear_log();
}

void write_board_file(const std::string &board_path, const std::string &content)
{
    std::filesystem::path path = ozl::board_path(board_path);
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content can be read back on
    // return.
    std::ofstream(path) << content;
}

std::string read_board_file(const std::string &board_path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(ozl::board_path(board_path));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace hal_test
