#include "platform_threads.h"

#include "board_tree.h"
#include "ozl/ozl_dev.h"
#include "ozl/ozl_log.h"
#include "ozl/sup_thread.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace testing_drivers
{
namespace
{

struct LogDevice {
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> records; // tag, text
};

LogDevice &log_device()
{
    static LogDevice *device = new LogDevice; // written to until the process ends
    return *device;
}

ssize_t log_write(void *, void *, const void *buf, size_t len)
{
    const char *p = static_cast<const char *>(buf);
    constexpr size_t header = 4;
    if (len <= header)
        return static_cast<ssize_t>(len);
    std::string tag(p + header, strnlen(p + header, len - header));
    size_t text = header + tag.size() + 1;
    std::string body = text < len ? std::string(p + text, strnlen(p + text, len - text)) : "";
    std::lock_guard<std::mutex> guard(log_device().lock);
    log_device().records.emplace_back(std::move(tag), std::move(body));
    return static_cast<ssize_t>(len);
}

const ozl_dev_ops log_ops = {nullptr, nullptr, nullptr, log_write,
                             nullptr, nullptr, nullptr, nullptr};

testing_board::BoardTree *process_tree;

} // namespace

void start_platform_threads()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ozl_dev_register("/dev/qlog_main", &log_ops, nullptr);
        sup_log_init_m(nullptr);
        // Kept for the whole process: platform threads join their group when they start.
        static testing_board::BoardTree tree;
        tree.write("/dev/cpuctl/others/tasks", "");
        process_tree = &tree;
        if (sup_posix_thread_init() != 0 || sup_posix_thread_start() != 0)
            throw std::runtime_error("cannot start the platform threads");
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
    std::lock_guard<std::mutex> guard(log_device().lock);
    for (const auto &[t, text] : log_device().records)
        if (t == tag)
            texts.push_back(text);
    return texts;
}

void clear_log()
{
    std::lock_guard<std::mutex> guard(log_device().lock);
    log_device().records.clear();
}

} // namespace testing_drivers
