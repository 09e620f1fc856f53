// A named collection of telemetry entries, frozen in name order when it is completed. That order
// is the column order of everything recorded from it.
#pragma once

#include "data_entry.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class Registry
{
  public:
    explicit Registry(const std::string &name = std::string()) : name(name) {}
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    // Adds an entry for the variable, unless the registry is complete or already holds an entry
    // of that name. The entries are not owned: the engine deletes them.
    template <typename T> void add(const std::string &entryName, T *variable);

    const std::string name;
    std::map<std::string, DataEntryBase *> entries;
    std::vector<DataEntryBase *> ordered;
    bool complete = false;

  private:
    void insert(std::unique_ptr<DataEntryBase> entry);
};

template <typename T> void Registry::add(const std::string &entryName, T *variable)
{
    if (complete)
        return;
    insert(std::make_unique<DataEntry<T>>(name.empty() ? entryName : name + "_" + entryName,
                                          variable));
}
