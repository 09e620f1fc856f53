// Captures the records written to a simulated kernel log device, one per write.
#pragma once

#include "ozl/ozl_dev.h"
#include "ozl/ozl_log.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace log_capture
{

struct Record {
    uint32_t header = 0;
    std::string tag;
    std::string body; // everything after the tag's NUL: extra bytes and payload
};

class Device
{
  public:
    // Registers path once per process; the device lives until the process ends.
    static Device &at(const char *path = "/dev/qlog_main")
    {
        std::lock_guard<std::mutex> guard(lock());
        for (auto &[p, d] : devices())
            if (p == path)
                return *d;
        auto *d = new Device;
        ozl_dev_register(path, &d->ops_, d);
        devices().emplace_back(path, d);
        return *d;
    }

    // Takes the device of path, if an earlier case registered it, off the board for the life
    // of the object: opens then fail as on a board without it; files open on it stay served.
    class Unplugged
    {
      public:
        explicit Unplugged(const char *path = "/dev/qlog_main") : path_(path)
        {
            std::lock_guard<std::mutex> guard(lock());
            for (auto &[p, d] : devices())
                if (p == path_)
                    device_ = d;
            if (device_ != nullptr)
                ozl_dev_unregister(path);
        }
        ~Unplugged()
        {
            if (device_ != nullptr)
                ozl_dev_register(path_.c_str(), &device_->ops_, device_);
        }
        Unplugged(const Unplugged &) = delete;
        Unplugged &operator=(const Unplugged &) = delete;

      private:
        std::string path_;
        Device *device_ = nullptr;
    };

    std::vector<Record> records()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return records_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock_);
        records_.clear();
    }
    // A negative errno value makes every write fail with it.
    void fail_writes(int err) { fail_ = err; }

  private:
    static std::mutex &lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::pair<std::string, Device *>> &devices()
    {
        static std::vector<std::pair<std::string, Device *>> devices;
        return devices;
    }

    static ssize_t write(void *ctx, void *, const void *buf, size_t len)
    {
        auto *d = static_cast<Device *>(ctx);
        if (d->fail_ != 0)
            return d->fail_;
        const char *p = static_cast<const char *>(buf);
        Record r;
        if (len >= sizeof r.header)
            std::memcpy(&r.header, p, sizeof r.header);
        size_t tag_end = sizeof r.header;
        while (tag_end < len && p[tag_end] != '\0')
            ++tag_end;
        r.tag.assign(p + sizeof r.header, tag_end - sizeof r.header);
        if (tag_end < len)
            r.body.assign(p + tag_end + 1, len - tag_end - 1);
        std::lock_guard<std::mutex> guard(d->lock_);
        d->records_.push_back(std::move(r));
        return static_cast<ssize_t>(len);
    }

    ozl_dev_ops ops_{nullptr, nullptr, nullptr, write, nullptr, nullptr, nullptr, nullptr};
    std::mutex lock_;
    std::vector<Record> records_;
    int fail_ = 0;
};

// The global log context on the captured device, initialised once per process.
inline Device &global()
{
    Device &d = Device::at();
    sup_log_init_m(nullptr);
    return d;
}

} // namespace log_capture
