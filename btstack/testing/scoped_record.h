// A registered record replaced for the length of a scope: the replacement is registered at
// once, and the record in force before comes back when the scope ends.
#pragma once

namespace azurn_testing
{

template <typename T> class ScopedRecord
{
  public:
    using Register = void (*)(const T *);
    using InForce = const T *(*)();

    ScopedRecord(Register register_fn, InForce getter, const T *replacement)
        : register_(register_fn), previous_(getter())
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
