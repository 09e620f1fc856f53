/*
 * Registers a PWM device whose ioctls act on channels kept in memory. op_ioctl takes the lock,
 * applies a scripted failure, then offers the request to channel_request, and handles the motor
 * requests itself only when that returns -ENOTTY. Each open descriptor has a File that remembers
 * the channel it claimed. Motor ratios go on to an attached plant, and motor requests that succeed
 * are recorded for the test to inspect.
 */
#include "fake_pwm.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "Sources/Motors/hal_vkm4_pwm.h"
#include "ozl/ozl_dev.h"
#include "plant.h"
#include "pwm_channel.h"

namespace sim_devices
{

FakePwm::FakePwm(std::string path) : path_(std::move(path))
{
    static const ozl_dev_ops ops = {op_open,  op_close, nullptr, nullptr,
                                    op_ioctl, nullptr,  nullptr, nullptr};
    // The pointer to this object comes back as ctx, which is how the static op_ioctl finds its
    // instance.
    ozl_dev_register(path_.c_str(), &ops, this);
}

int FakePwm::op_open(void *, const char *, int, void **file)
{
    *file = new File;
    return 0;
}

void FakePwm::op_close(void *, void *file)
{
    delete static_cast<File *>(file);
}

FakePwm::Channel FakePwm::channel(int number) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return number >= 0 && number < channels ? channels_[number] : Channel{};
}

void FakePwm::refuse_channel(int number)
{
    std::lock_guard<std::mutex> guard(lock_);
    refused_ = number;
}

// Runs with lock_ already held by op_ioctl; taking it again here would deadlock.
int FakePwm::channel_request(File *file, unsigned long request, void *arg)
{
    // Requests that claim, release or set carry their number in the pointer itself, while PWM_MAX
    // and the two GET requests write through arg as an address.
    int value = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    if (request == PWM_MAX) {
        *static_cast<int *>(arg) = channels;
        return 0;
    }
    if (request == PWM_REQUEST) {
        if (value < 0 || value >= channels)
            return -EINVAL;
        if (value == refused_ || channels_[value].claimed)
            return -EBUSY;
        channels_[value].claimed = true;
        file->channel = value;
        return 0;
    }
    // Unknown requests must be sorted out before the claim check: op_ioctl needs -ENOTTY, not
    // -EPERM, to go on to the motor requests.
    if (request != PWM_RELEASE && request != PWM_START && request != PWM_STOP &&
        request != PWM_SET_FREQ && request != PWM_SET_WIDTH && request != PWM_GET_FREQ &&
        request != PWM_GET_WIDTH && request != PWM_SET_FREQ_8BIT && request != PWM_SET_RATIO_8BIT)
        return -ENOTTY;
    if (file->channel < 0)
        return -EPERM;
    Channel &c = channels_[file->channel];
    switch (request) {
    case PWM_RELEASE:
        // The release must name the descriptor's own channel. Afterwards the descriptor holds
        // none, so a start or set on it gives -EPERM until it claims again.
        if (value != file->channel)
            return -EINVAL;
        c.claimed = false;
        c.releases++;
        file->channel = -1;
        return 0;
    case PWM_START:
        c.starts++;
        return 0;
    case PWM_STOP:
        c.stops++;
        return 0;
    case PWM_SET_FREQ:
    case PWM_SET_FREQ_8BIT:
        c.frequency = value;
        return 0;
    case PWM_SET_WIDTH:
        c.width = value;
        return 0;
    case PWM_SET_RATIO_8BIT:
        if (value < 0 || value > 255)
            return -EINVAL;
        c.ratio = value;
        return 0;
    case PWM_GET_FREQ:
        *static_cast<int *>(arg) = c.frequency;
        return 0;
    default: // PWM_GET_WIDTH
        *static_cast<int *>(arg) = c.width;
        return 0;
    }
}

FakePwm::~FakePwm()
{
    ozl_dev_unregister(path_.c_str());
}

void FakePwm::attach(sim::Plant *plant, std::function<bool()> enabled)
{
    std::lock_guard<std::mutex> guard(lock_);
    plant_ = plant;
    enabled_ = std::move(enabled);
}

void FakePwm::record_requests(bool on)
{
    std::lock_guard<std::mutex> guard(lock_);
    recording_ = on;
}

void FakePwm::fail_with(unsigned long request, int err)
{
    std::lock_guard<std::mutex> guard(lock_);
    failing_request_ = request;
    error_ = err;
}

std::vector<FakePwm::Request> FakePwm::requests() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::vector<uint32_t> FakePwm::last(unsigned long request) const
{
    std::lock_guard<std::mutex> guard(lock_);
    // Searching from the back finds the newest matching request first.
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
        if (it->request == request)
            return it->words;
    return {};
}

void FakePwm::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
}

int FakePwm::op_ioctl(void *ctx, void *file, unsigned long request, void *arg)
{
    auto *self = static_cast<FakePwm *>(ctx);
    std::lock_guard<std::mutex> guard(self->lock_);
    // Checked before anything else, so a request made to fail changes no channel, drives no motor
    // and is not recorded.
    if (self->error_ != 0 && self->failing_request_ == request)
        return -self->error_;
    int single = self->channel_request(static_cast<File *>(file), request, arg);
    // Single-channel requests end here, whether they succeeded or not, and so never appear in
    // requests_.
    if (single != -ENOTTY)
        return single;
    size_t count = 0;
    switch (request) {
    case PWM_MIREL_REQUEST:
        break;
    case PWM_MIREL_SET_SPEEDS:
    case PWM_MIREL_SET_RATIOS:
        count = HAL_VKM4_PWM_CHANNELS;
        break;
    case PWM_MIREL_START:
        count = 1;
        break;
    default:
        return -ENOTTY;
    }
    Request r{request, std::vector<uint32_t>(count)};
    // PWM_MIREL_REQUEST carries no words, so its arg is not touched.
    if (count > 0)
        std::memcpy(r.words.data(), arg, count * sizeof(uint32_t));
    if (self->plant_ != nullptr && request == PWM_MIREL_SET_RATIOS) {
        // With no callback set the motors may run. The callback is called under lock_, so it must
        // not call back into this object.
        bool run = !self->enabled_ || self->enabled_();
        std::array<double, HAL_VKM4_PWM_CHANNELS> duty{};
        // The low 16 bits of each word are the ratio, scaled to a duty where
        // HAL_VKM4_PWM_RATIO_MAX is 1. When the driver may not run, zeros are still sent, so the
        // plant does not keep its earlier drive.
        for (size_t c = 0; c < count; c++)
            duty[c] = run ? double(r.words[c] & 0xFFFF) / HAL_VKM4_PWM_RATIO_MAX : 0;
        self->plant_->set_drive(duty);
    }
    if (self->recording_)
        self->requests_.push_back(std::move(r));
    return 0;
}

} // namespace sim_devices
