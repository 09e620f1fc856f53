/*
 * Builds the "nameSpace/name" path, and orders keys by namespace first and name second, without
 * using the path.
 */
#include "data_key.h"

DataKey::DataKey(const std::string &nameSpace, const std::string &name)
    : DataId{nameSpace, name}, path(nameSpace + "/" + name)
{
}

bool operator<(const DataKey &a, const DataKey &b)
{
    if (a.nameSpace != b.nameSpace)
        return a.nameSpace < b.nameSpace;
    return a.name < b.name;
}
