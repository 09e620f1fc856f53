// A registered record replaced for one scope: the replacement is registered at construction
// and the record in force before it registered again at destruction, so that a case that
// stands in for a layer leaves the stack as it found it.
#pragma once

#include <functional>
#include <utility>

namespace azurn_testing
{

template <typename T> class ScopedRecord
{
  public:
    using Register = std::function<void(const T *)>;
    using Getter = std::function<const T *()>;

    ScopedRecord(Register register_fn, const Getter &getter, const T *replacement)
        : register_(std::move(register_fn)), previous_(getter())
    {
        register_(replacement);
    }
    ~ScopedRecord() { register_(previous_); }
    ScopedRecord(const ScopedRecord &) = delete;
    ScopedRecord &operator=(const ScopedRecord &) = delete;

  private:
    Register register_;
    const T *previous_;
};

} // namespace azurn_testing
