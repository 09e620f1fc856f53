/*
 * Keeps a variable in two copies: a write from outside goes to `cachedValue` and sets `modified`,
 * which marks it to be taken over at the next exchange instead of being overwritten by `value`.
 * The constructor builds the description and registers the variable, which binds it to the local
 * manager whose mutex the typed accessors lock, so they depend on that registration. The raw
 * functions copy bytes without locking. Those for elements and fields only report a misuse here; a
 * derived type overrides them where they make sense.
 */
#pragma once

#include "libvar_global_manager.h"
#include "libvar_local_manager.h"
#include "var_base.h"
#include "var_description.h"
#include "var_field_table.h"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

// The typed part of a shared variable: the engine thread's working `value` and the `cachedValue`
// that other threads read and write under the local manager's mutex.
template <typename T> class VarCommon : public VarBase
{
  public:
    VarCommon(const VarDescription &description, std::shared_ptr<Libvar::LocalManager> manager);
    ~VarCommon() = default;

    static uint32_t getTypeCode();

    // Hands a value to the engine: it replaces `value` at the next exchange.
    void setCachedValue(const T &newValue)
    {
        std::lock_guard<std::recursive_mutex> lock(localManager->mutex);
        cachedValue = newValue;
        modified = true;
    }
    void setValue(const T &newValue) { setCachedValue(newValue); }
    // What the engine published at its last exchange, or what was handed to it since.
    T getCachedValue()
    {
        // Returned by value: the copy is complete before the lock is released, so no writer
        // holding the mutex can change it halfway.
        std::lock_guard<std::recursive_mutex> lock(localManager->mutex);
        return cachedValue;
    }

    // Raw access to the cached value; the caller holds the local manager's mutex.
    void getRawCached(void *destination, const std::string &field) override;
    void getRawCachedElement(uint32_t index, void *destination) override;
    void getRawCachedField(const std::string &field, void *destination) override;
    void getRawCachedFieldElement(const std::string &field, uint32_t index,
                                  void *destination) override;
    void setRawCached(const void *source) override;
    void setRawCachedElement(uint32_t index, const void *source) override;
    void setRawCachedField(const std::string &field, const void *source) override;
    void setRawCachedFieldElement(const std::string &field, uint32_t index,
                                  const void *source) override;

    T value{};
    T cachedValue{};
    VarFieldTable fields;

  protected:
    // The bytes of a growable list are its bookkeeping, not its elements: overwriting them
    // would corrupt the heap, so such a value is closed to raw access.
    static bool rawAccessAllowed()
    {
        if constexpr (IsGrowableList<T>::value) {
            std::cerr << "[LINK] ATTENTION - raw access refused on a growable list\n";
            return false;
        } else {
            return true;
        }
    }

  private:
    template <typename U> struct IsGrowableList : std::false_type {
    };
    template <typename U, typename A> struct IsGrowableList<std::vector<U, A>> : std::true_type {
    };
};

template <typename T>
VarCommon<T>::VarCommon(const VarDescription &description,
                        std::shared_ptr<Libvar::LocalManager> manager)
{
    VarDescription copy = description;
    // A record is addressed as an array of bytes.
    if (copy.typeCode == 12) {
        // The count must be computed before the size is overwritten: 24 bytes times 1 gives 24
        // elements of 1 byte, so index 5 is the byte at offset 5.
        copy.elementCount = copy.elementSize * copy.elementCount;
        copy.elementSize = 1;
    }
    if constexpr (std::is_class_v<T>)
        fields.prefix = copy.name + ".";
    // Throws for a name already in use, and the variable is then never constructed. A null manager
    // stands for the current one.
    Libvar::GlobalManager::getInstance().registerVar(this, copy, std::move(manager));
    modified = false;
    // Calling an empty std::function throws; this one does nothing, so the callback can be run
    // without a test.
    onChange = [](uint32_t, const std::vector<uint32_t> &) {};
}

// Integers are told apart by signedness, then looked up by size: where long has 8 bytes, it gets
// the code of long long. A type not listed, such as an enumeration, falls to 12, and the
// constructor then describes it as bytes.
template <typename T> uint32_t VarCommon<T>::getTypeCode()
{
    using U = std::remove_cv_t<T>;
    // char is a type of its own in C++, distinct from signed char and unsigned char; it takes the
    // unsigned code whatever its signedness on the platform.
    if constexpr (std::is_same_v<U, char>)
        return UNSIGNED_TYPE_LOOKUP[sizeof(U)];
    else if constexpr (std::is_same_v<U, bool>)
        return 0;
    else if constexpr (std::is_same_v<U, unsigned char> || std::is_same_v<U, unsigned short> ||
                       std::is_same_v<U, unsigned int> || std::is_same_v<U, unsigned long> ||
                       std::is_same_v<U, unsigned long long>)
        return UNSIGNED_TYPE_LOOKUP[sizeof(U)];
    else if constexpr (std::is_same_v<U, signed char> || std::is_same_v<U, short> ||
                       std::is_same_v<U, int> || std::is_same_v<U, long> ||
                       std::is_same_v<U, long long>)
        return SIGNED_TYPE_LOOKUP[sizeof(U)];
    else if constexpr (std::is_same_v<U, float>)
        return 9;
    else if constexpr (std::is_same_v<U, double>)
        return 10;
    else
        return 12;
}

// The field name is ignored: the whole value is copied, and the destination must have room for
// sizeof(T) bytes.
template <typename T> void VarCommon<T>::getRawCached(void *destination, const std::string &)
{
    if (rawAccessAllowed())
        std::memcpy(destination, static_cast<const void *>(&cachedValue), sizeof(T));
}

template <typename T> void VarCommon<T>::getRawCachedElement(uint32_t, void *)
{
    std::cerr << "[LINK] ATTENTION - getRawCachedElement called on non-array type\n";
}

template <typename T> void VarCommon<T>::getRawCachedField(const std::string &, void *)
{
    std::cerr << "[LINK] ATTENTION - getRawCachedField called on non-class type\n";
}

template <typename T>
void VarCommon<T>::getRawCachedFieldElement(const std::string &, uint32_t, void *)
{
    std::cerr << "[LINK] ATTENTION - getRawCachedFieldElement called on non-class type\n";
}

template <typename T> void VarCommon<T>::setRawCached(const void *source)
{
    // Refused before `modified` is set, so the exchange does not take over a value that was never
    // written.
    if (!rawAccessAllowed())
        return;
    modified = true;
    std::memcpy(static_cast<void *>(&cachedValue), source, sizeof(T));
}

template <typename T> void VarCommon<T>::setRawCachedElement(uint32_t, const void *)
{
    std::cerr << "[LINK] ATTENTION - setRawCachedElement called on non-array type\n";
}

template <typename T> void VarCommon<T>::setRawCachedField(const std::string &, const void *)
{
    std::cerr << "[LINK] ATTENTION - setRawCachedField called on non-class type\n";
}

template <typename T>
void VarCommon<T>::setRawCachedFieldElement(const std::string &, uint32_t, const void *)
{
    std::cerr << "[LINK] ATTENTION - setRawCachedFieldElement called on non-class type\n";
}
