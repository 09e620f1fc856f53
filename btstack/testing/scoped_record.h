// A record of the stack replaced for the length of a scope: the replacement is registered at
// once and the record in force before it registered again at the end.
#pragma once

namespace azurn_testing
{

template <typename T> class ScopedRecord
{
  public:
    ScopedRecord(void (*register_fn)(const T *), const T *(*getter)(), const T *replacement)
        : register_(register_fn), previous_(getter())
    {
        register_(replacement);
    }
    ~ScopedRecord() { register_(previous_); }
    ScopedRecord(const ScopedRecord &) = delete;
    ScopedRecord &operator=(const ScopedRecord &) = delete;

  private:
    void (*register_)(const T *);
    const T *previous_;
};

} // namespace azurn_testing
