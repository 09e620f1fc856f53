// One datum of the data store: its key, kind and type code, and the value it owns or refers to.
#pragma once

#include "data_key.h"
#include "data_type_traits.h"
#include "data_usage.h"

#include <cstdint>
#include <string>

class DataBase
{
  public:
    DataBase(DataTypeCode typeCode, const DataKey &key, DataKind kind);
    virtual ~DataBase() = default;
    DataBase(const DataBase &) = delete;
    DataBase &operator=(const DataBase &) = delete;

    virtual std::string typeName() const;

    const DataTypeCode typeCode;
    const DataKey key;
    const DataKind kind;
    // 1 when the datum may lack a source without failing the consistency check.
    int32_t unusedAllowed = 0;
};

template <typename T> class Data : public DataBase
{
  public:
    // Owned form: a value-initialised T of the holder's own.
    Data(const DataKey &key, DataKind kind)
        : DataBase(DataTypeTraits<T>::code, key, kind), value(new T()), owned(true)
    {
    }

    // Bound form: the caller's variable, which outlives the holder.
    Data(const DataKey &key, DataKind kind, T *variable)
        : DataBase(DataTypeTraits<T>::code, key, kind), value(variable), owned(false)
    {
    }

    ~Data() override
    {
        if (owned)
            delete value;
    }

    std::string typeName() const override { return DataTypeTraits<T>::name; }

    T *const value;
    const bool owned;
};

// Read-only data are bound only. The const form is a Data of the plain type, so that the store
// reaches both forms through one typed view after comparing type codes.
template <typename T> class Data<const T> : public Data<T>
{
  public:
    Data(const DataKey &key, DataKind kind, const T *variable)
        : Data<T>(key, kind, const_cast<T *>(variable))
    {
    }
};
