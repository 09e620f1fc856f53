/*
 * Gives VarCommon its two concrete forms: both exchange `value` and `cachedValue` by plain
 * assignment, and the record form adds raw access by byte and by named field. Such an access first
 * passes through byteInRange, findField or findElement, which refuse a growable list, a bad index
 * or an unknown name with a message; a refused read leaves the destination as it was and a refused
 * write leaves `modified` alone. Nothing here takes a lock, so the caller holds the local
 * manager's mutex.
 */
#pragma once

#include "var_common.h"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

// A shared variable of kind N: 0 for an arithmetic value, 2 for a record addressed as bytes.
template <typename T, unsigned N> class Var;

template <typename T> class Var<T, 0> : public VarCommon<T>
{
  public:
    Var(const std::string &name, uint32_t extraWord, std::shared_ptr<Libvar::LocalManager> manager)
        : VarCommon<T>(VarDescription(VarCommon<T>::getTypeCode(), sizeof(T), 1, name, extraWord,
                                      std::string()),
                       std::move(manager))
    {
    }

    // Neither copy direction touches `modified`; clearing it is a separate call to clearModified.
    void pushToCache() override { this->cachedValue = this->value; }
    void pullFromCache() override { this->value = this->cachedValue; }
};

template <typename T> class Var<T, 2> : public VarCommon<T>
{
  public:
    // The sizes 1 and sizeof(T) describe the record as bytes, so an element index is a byte
    // offset.
    Var(const std::string &name, uint32_t extraWord, std::shared_ptr<Libvar::LocalManager> manager)
        : VarCommon<T>(VarDescription(12, 1, sizeof(T), name, extraWord, std::string()),
                       std::move(manager))
    {
    }

    void pushToCache() override { this->cachedValue = this->value; }
    void pullFromCache() override { this->value = this->cachedValue; }

    void getRawCached(void *destination, const std::string &field) override
    {
        // An empty name asks for the whole record, sizeof(T) bytes; any other name copies only
        // that field.
        if (field.empty()) {
            VarCommon<T>::getRawCached(destination, field);
            return;
        }
        getRawCachedField(field, destination);
    }

    void getRawCachedElement(uint32_t index, void *destination) override
    {
        if (byteInRange(index))
            std::memcpy(destination, cachedBytes() + index, 1);
    }

    void getRawCachedField(const std::string &field, void *destination) override
    {
        if (const VarField *found = findField(field))
            std::memcpy(destination, found->data, found->elementSize * found->elementCount);
    }

    void getRawCachedFieldElement(const std::string &field, uint32_t index,
                                  void *destination) override
    {
        // With 4-byte elements, index 2 copies bytes 8 to 11 of the field.
        if (const VarField *found = findElement(field, index))
            std::memcpy(destination,
                        static_cast<const char *>(found->data) + found->elementSize * index,
                        found->elementSize);
    }

    void setRawCachedElement(uint32_t index, const void *source) override
    {
        if (!byteInRange(index))
            return;
        this->modified = true;
        // The index is kept as well, so that the change can be told byte by byte: writing a 4-byte
        // member at offset 8 takes four calls and records 8, 9, 10 and 11.
        this->modifiedElements.push_back(index);
        std::memcpy(cachedBytes() + index, source, 1);
    }

    void setRawCachedField(const std::string &field, const void *source) override
    {
        if (const VarField *found = findField(field)) {
            // Marks the variable as a whole: unlike a byte write, this adds no index to
            // modifiedElements.
            this->modified = true;
            std::memcpy(found->data, source, found->elementSize * found->elementCount);
        }
    }

    void setRawCachedFieldElement(const std::string &field, uint32_t index,
                                  const void *source) override
    {
        if (const VarField *found = findElement(field, index)) {
            this->modified = true;
            std::memcpy(static_cast<char *>(found->data) + found->elementSize * index, source,
                        found->elementSize);
        }
    }

  private:
    char *cachedBytes() { return reinterpret_cast<char *>(&this->cachedValue); }

    // Raw callers get no other feedback than these lines: an index or a field outside the
    // description is refused rather than reaching memory next to the value.
    static bool byteInRange(uint32_t index)
    {
        if (!VarCommon<T>::rawAccessAllowed())
            return false;
        if (index < sizeof(T))
            return true;
        std::cerr << "[LINK] ATTENTION - element index " << index << " out of range\n";
        return false;
    }

    const VarField *findField(const std::string &field) const
    {
        // The refusal is reported by rawAccessAllowed itself.
        if (!VarCommon<T>::rawAccessAllowed())
            return nullptr;
        auto found = this->fields.entries.find(field);
        if (found != this->fields.entries.end())
            return &found->second;
        std::cerr << "[LINK] ATTENTION - unknown field " << field << "\n";
        return nullptr;
    }

    const VarField *findElement(const std::string &field, uint32_t index) const
    {
        const VarField *found = findField(field);
        // A null result passes straight through, as findField has already reported it. Otherwise
        // the index must be below elementCount: a field of 3 elements takes 0 to 2.
        if (found == nullptr || index < found->elementCount)
            return found;
        std::cerr << "[LINK] ATTENTION - element index " << index << " out of range in field "
                  << field << "\n";
        return nullptr;
    }
};
