// Telemetry producer: a named stream of samples of registered variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace telemetry
{

namespace internal
{

class Registrator
{
  public:
    virtual ~Registrator() = default;

    // Registers count elements of size bytes at address, of telemetry type type, under name in
    // section. Returns 0 or a negative error code.
    int regInternal(const void *address, const std::string &section, const std::string &name,
                    int type, size_t size, uint32_t count, uint32_t flags,
                    const struct timespec *timestamp);
};

} // namespace internal

class Producer : public internal::Registrator
{
  public:
    Producer(const std::string &name, const std::string &section, uint32_t sampleCount,
             uint32_t rate);
    ~Producer() override;
    Producer(const Producer &) = delete;
    Producer &operator=(const Producer &) = delete;

    // Ends the registration: the sample layout is fixed from here on.
    int regComplete();
    // Takes one sample of every registered variable.
    int putSample(const struct timespec *timestamp);

    const std::string &name() const { return name_; }
    // The section under which this producer's variables are registered.
    const std::string section;

  private:
    std::string name_;
};

} // namespace telemetry
