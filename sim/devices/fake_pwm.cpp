#include "fake_pwm.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "Sources/Motors/hal_vkm4_pwm.h"
#include "ozl/ozl_dev.h"
#include "plant.h"

namespace sim_devices
{

FakePwm::FakePwm(std::string path) : path_(std::move(path))
{
    static const ozl_dev_ops ops = {nullptr,  nullptr, nullptr, nullptr,
                                    op_ioctl, nullptr, nullptr, nullptr};
    ozl_dev_register(path_.c_str(), &ops, this);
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

int FakePwm::op_ioctl(void *ctx, void *, unsigned long request, void *arg)
{
    auto *self = static_cast<FakePwm *>(ctx);
    std::lock_guard<std::mutex> guard(self->lock_);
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
    if (self->error_ != 0 && self->failing_request_ == request)
        return -self->error_;
    Request r{request, std::vector<uint32_t>(count)};
    if (count > 0)
        std::memcpy(r.words.data(), arg, count * sizeof(uint32_t));
    if (self->plant_ != nullptr && request == PWM_MIREL_SET_RATIOS) {
        bool run = !self->enabled_ || self->enabled_();
        std::array<double, HAL_VKM4_PWM_CHANNELS> duty{};
        for (size_t c = 0; c < count; c++)
            duty[c] = run ? double(r.words[c] & 0xFFFF) / HAL_VKM4_PWM_RATIO_MAX : 0;
        self->plant_->set_drive(duty);
    }
    if (self->recording_)
        self->requests_.push_back(std::move(r));
    return 0;
}

} // namespace sim_devices
