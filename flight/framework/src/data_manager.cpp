/*
 * Keeps the data in one table and, in a second one under the same keys, which node uses each datum
 * and how. Most failed checks are logged and added to errorCount instead of stopping the program,
 * so one run can report several of them; checkConsistency() later turns a nonzero count into
 * -EINVAL. exitOnTypeMismatch() is the exception and ends the process.
 */
#include "data_manager.h"

#include "nimbral_log.h"

#include <cstdlib>

DataManager::~DataManager()
{
    // The table holds plain pointers that it owns, handed over by insert(), so they must be
    // deleted by hand.
    for (auto &entry : dataTable)
        delete entry.second;
}

bool DataManager::exists(const DataKey &key) const
{
    return dataTable.count(key) != 0;
}

DataBase &DataManager::datum(const DataKey &key)
{
    // An unknown key makes at() throw std::out_of_range; exists() answers beforehand without
    // throwing.
    return *dataTable.at(key);
}

bool DataManager::checkDataKind(const DataBase &datum, DataKind kind)
{
    if (datum.kind == kind)
        return true;
    NIMBRAL_LOG(LOG_ERR, "Data kind mismatch for %s request : expected %s (found %s)",
                datum.key.path.c_str(), toString(kind), toString(datum.kind));
    errorCount++;
    return false;
}

bool DataManager::checkNodeRole(const DataKey &key, const Node &node, DataUsage usage)
{
    // Internal usage keeps this initial true and so fits any role. Input needs a Sink and Output a
    // Source, so a Logic node can have neither.
    bool fits = true;
    if (usage == DataUsage::Input)
        fits = node.role == NodeRole::Sink;
    else if (usage == DataUsage::Output)
        fits = node.role == NodeRole::Source;
    if (fits)
        return true;
    NIMBRAL_LOG(LOG_ERR, "Data link type / node role mismatch for %s : %s, %s", key.path.c_str(),
                toString(usage), toString(node).c_str());
    errorCount++;
    return false;
}

void DataManager::registerUsage(const DataKey &key, const Node &node, DataUsage usage)
{
    NIMBRAL_LOG(LOG_DEBUG, "Data %s is used as %s by %s", key.path.c_str(), toString(usage),
                toString(node).c_str());
    // operator[] creates the list on the first use of a key. Records are not merged: one node
    // registered twice as Output counts as two outputs in checkConsistency().
    usageTable[key].push_back(UsageRecord{node, usage});
}

void DataManager::dump() const
{
    NIMBRAL_LOG(LOG_DEBUG, "Data list :");
    for (const auto &entry : dataTable)
        NIMBRAL_LOG(LOG_DEBUG, "    %s", entry.first.path.c_str());
    NIMBRAL_LOG(LOG_DEBUG, "Data usage list :");
    for (const auto &entry : usageTable) {
        NIMBRAL_LOG(LOG_DEBUG, "    %s :", entry.first.path.c_str());
        for (const UsageRecord &record : entry.second)
            NIMBRAL_LOG(LOG_DEBUG, "        %s of %s", toString(record.usage),
                        toString(record.node).c_str());
    }
}

void DataManager::checkRequester(const Node &node, const DataKey &key)
{
    // Internal and Logic nodes may request data freely. A Source or Sink passes only if "legacy"
    // occurs somewhere in its name.
    if (node.role != NodeRole::Source && node.role != NodeRole::Sink)
        return;
    if (node.name.find("legacy") != std::string::npos)
        return;
    NIMBRAL_LOG(LOG_ERR, "Can not 'get' from this kind of node %s", key.path.c_str());
    errorCount++;
}

void DataManager::exitOnTypeMismatch(const DataBase &datum, const char *expected)
{
    countTypeMismatch(datum, expected);
    NIMBRAL_LOG(LOG_ERR, "Exiting Nimbral");
    // exit() runs static destructors and atexit handlers but does not unwind the stack, so the
    // callers' local objects are not destroyed.
    exit(1);
}

void DataManager::countTypeMismatch(const DataBase &datum, const char *expected)
{
    NIMBRAL_LOG(LOG_ERR, "Type mismatch for %s request : expected %s (found %s)",
                datum.key.path.c_str(), expected, datum.typeName().c_str());
    errorCount++;
}

void DataManager::warnUninitialised(const char *typeName)
{
    NIMBRAL_LOG(LOG_WARNING, "%s variables cannot be initialized", typeName);
}

void DataManager::countInternalBind(const DataKey &key)
{
    NIMBRAL_LOG(LOG_ERR, "Cannot bind data %s via 'internal' data link", key.path.c_str());
    errorCount++;
}

void DataManager::countRebind(const DataKey &key, bool sameVariable)
{
    // Binding the same variable again only raises warningCount, so it does not make
    // checkConsistency() fail; a different variable raises errorCount and does.
    if (sameVariable) {
        NIMBRAL_LOG(LOG_WARNING, "Trying to Re-bind %s to the same reference", key.path.c_str());
        warningCount++;
        return;
    }
    NIMBRAL_LOG(LOG_ERR, "Trying to re-bind %s to a new reference", key.path.c_str());
    errorCount++;
}

void DataManager::insert(std::unique_ptr<DataBase> datum)
{
    const DataKey &key = datum->key;
    dataTable.emplace(key, datum.get());
    datum.release();
}
