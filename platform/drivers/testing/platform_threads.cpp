#include "platform_threads.h"

#include "board_tree.h"
#include "log_capture.h"
#include "ozl/sup_alarm.h"
#include "ozl/sup_thread.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testing_drivers
{
namespace
{

testing_board::BoardTree *process_tree;

} // namespace

void start_platform_threads()
{
    static std::once_flag once;
    std::call_once(once, [] {
        log_capture::global();
        // Kept for the whole process and never destroyed: platform threads join their group
        // when they start and may still read the root while the process exits. Only its
        // folder goes at exit.
        process_tree = new testing_board::BoardTree;
        process_tree->write("/dev/cpuctl/others/tasks", "");
        std::atexit([] { process_tree->remove_folder(); });
        if (sup_posix_thread_init() != 0 || sup_posix_thread_start() != 0)
            throw std::runtime_error("cannot start the platform threads");
    });
}

void start_alarm_thread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sup_posix_alarm_init();
        std::thread([] { sup_timer_thread(); }).detach();
    });
}

const testing_board::BoardTree &platform_board()
{
    start_platform_threads();
    return *process_tree;
}

std::vector<std::string> logged(const std::string &tag)
{
    std::vector<std::string> texts;
    for (const auto &record : log_capture::Device::at().records())
        if (record.tag == tag)
            texts.emplace_back(record.body.c_str()); // the text ends at its NUL
    return texts;
}

bool was_logged(const std::string &tag, const std::string &text)
{
    const auto texts = logged(tag);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool logged_containing(const std::string &tag, const std::string &part)
{
    const auto texts = logged(tag);
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string &t) { return t.find(part) != std::string::npos; });
}

void clear_log()
{
    log_capture::Device::at().clear();
}

} // namespace testing_drivers
