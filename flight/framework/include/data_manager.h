// The typed, named data store through which the flight engine's blocks share every value. It is
// consulted only while the engine is built: each block takes the pointers it needs once, and the
// store keeps every value in place for the life of the process.
#pragma once

#include "data.h"
#include "data_key.h"
#include "data_node.h"
#include "data_usage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class DataManager
{
  public:
    DataManager() = default;
    ~DataManager();
    DataManager(const DataManager &) = delete;
    DataManager &operator=(const DataManager &) = delete;

    // The datum's value, created with its starting value when the key is new. A key holding
    // another value type ends the process; other mismatches are counted.
    template <typename T>
    T *get(const Node &node, const DataKey &key, DataUsage usage, DataKind kind);
    // get of the key (nameSpace, name) as an Input.
    template <typename T>
    T *get(const Node &node, const std::string &nameSpace, const std::string &name, DataKind kind)
    {
        return get<T>(node, DataKey(nameSpace, name), DataUsage::Input, kind);
    }
    // Creation step of get, for a key known to be absent.
    template <typename T>
    T *create(const DataKey &key, const Node &node, DataUsage usage, DataKind kind);
    // Publishes the caller's variable under the key, without copying it.
    template <typename T>
    void bind(T &variable, const Node &node, const DataKey &key, DataUsage usage, DataKind kind);

    bool exists(const DataKey &key) const;
    // The stored datum; the key must exist.
    DataBase &datum(const DataKey &key);

    bool checkDataKind(const DataBase &datum, DataKind kind);
    bool checkNodeRole(const DataKey &key, const Node &node, DataUsage usage);
    void registerUsage(const DataKey &key, const Node &node, DataUsage usage);

    // The data list and the usage list, to the log.
    void dump() const;
    // The data-flow graph as Graphviz text, when the graph trigger file exists.
    void writeGraph() const;
    // 0, or -EINVAL when a datum is read with no writer or any error was counted.
    int32_t checkConsistency() const;

    std::map<DataKey, DataBase *> dataTable;
    std::map<DataKey, std::vector<UsageRecord>> usageTable;
    int32_t errorCount = 0;
    int32_t warningCount = 0;

  private:
    void checkRequester(const Node &node, const DataKey &key);
    [[noreturn]] void exitOnTypeMismatch(const DataBase &datum, const char *expected);
    void countTypeMismatch(const DataBase &datum, const char *expected);
    void warnUninitialised(const char *typeName);
    void countInternalBind(const DataKey &key);
    void countRebind(const DataKey &key, bool sameVariable);
    void insert(std::unique_ptr<DataBase> datum);
};

template <typename T>
T *DataManager::get(const Node &node, const DataKey &key, DataUsage usage, DataKind kind)
{
    using Value = std::remove_const_t<T>;
    checkRequester(node, key);
    auto found = dataTable.find(key);
    if (found == dataTable.end())
        return create<T>(key, node, usage, kind);
    DataBase &datum = *found->second;
    if (datum.typeCode != DataTypeTraits<T>::code)
        exitOnTypeMismatch(datum, DataTypeTraits<T>::name);
    if (checkDataKind(datum, kind))
        registerUsage(key, node, usage);
    return static_cast<Data<Value> &>(datum).value;
}

template <typename T>
T *DataManager::create(const DataKey &key, const Node &node, DataUsage usage, DataKind kind)
{
    using Value = std::remove_const_t<T>;
    auto datum = std::make_unique<Data<Value>>(key, kind);
    Value *value = datum->value;
    DataInitialValue<Value>::apply(*value);
    if (!DataTypeTraits<Value>::initialisable)
        warnUninitialised(DataTypeTraits<Value>::name);
    insert(std::move(datum));
    registerUsage(key, node, usage);
    return value;
}

template <typename T>
void DataManager::bind(T &variable, const Node &node, const DataKey &key, DataUsage usage,
                       DataKind kind)
{
    using Value = std::remove_const_t<T>;
    checkNodeRole(key, node, usage);
    if (usage == DataUsage::Internal) {
        countInternalBind(key);
        return;
    }
    auto found = dataTable.find(key);
    if (found == dataTable.end()) {
        insert(std::make_unique<Data<T>>(key, kind, &variable));
        registerUsage(key, node, usage);
        return;
    }
    DataBase &datum = *found->second;
    if (datum.typeCode != DataTypeTraits<T>::code) {
        countTypeMismatch(datum, DataTypeTraits<T>::name);
        return;
    }
    if (!checkDataKind(datum, kind))
        return;
    countRebind(key, static_cast<Data<Value> &>(datum).value == &variable);
}
