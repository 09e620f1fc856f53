// A record of the stack replaced for the length of a scope: the replacement registered, the
// record in force before it registered again at the end.
#pragma once

namespace azurn_testing
{

template <typename T> class ScopedRecord
{
  public:
    using Register = void (*)(const T *);
    using Getter = const T *(*)();

    ScopedRecord(Register register_fn, Getter getter, const T *replacement)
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
