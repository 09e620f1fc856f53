#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Libvar
{
class LocalManager;
}

// The untyped side of a shared variable, as its local manager exchanges it. A variable is always
// destroyed through its own type, hence no virtual destructor.
class VarBase
{
  public:
    // Type codes of the integer types, indexed by their size in bytes.
    static const uint32_t UNSIGNED_TYPE_LOOKUP[9];
    static const uint32_t SIGNED_TYPE_LOOKUP[9];

    using ChangeCallback =
        std::function<void(uint32_t index, const std::vector<uint32_t> &elements)>;

    bool isModified() const { return modified; }
    void clearModified()
    {
        modified = false;
        modifiedElements.clear();
    }

    virtual void pushToCache() = 0;
    virtual void pullFromCache() = 0;
    virtual void getRawCached(void *destination, const std::string &field) = 0;
    virtual void getRawCachedElement(uint32_t index, void *destination) = 0;
    virtual void getRawCachedField(const std::string &field, void *destination) = 0;
    virtual void getRawCachedFieldElement(const std::string &field, uint32_t index,
                                          void *destination) = 0;
    virtual void setRawCached(const void *source) = 0;
    virtual void setRawCachedElement(uint32_t index, const void *source) = 0;
    virtual void setRawCachedField(const std::string &field, const void *source) = 0;
    virtual void setRawCachedFieldElement(const std::string &field, uint32_t index,
                                          const void *source) = 0;

    std::shared_ptr<Libvar::LocalManager> localManager;
    bool modified = false;
    std::vector<uint32_t> modifiedElements;
    ChangeCallback onChange;

  protected:
    VarBase() = default;
    ~VarBase() = default;
    VarBase(const VarBase &) = delete;
    VarBase &operator=(const VarBase &) = delete;
};
