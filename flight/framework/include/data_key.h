// The name of one datum of the data store: a namespace and a name within it.
#pragma once

#include <string>

struct DataId {
    std::string nameSpace;
    std::string name;
};

struct DataKey : DataId {
    DataKey(const std::string &nameSpace, const std::string &name);

    // nameSpace + "/" + name, kept for messages; never compared.
    std::string path;
};

// Namespace first, then name; the path plays no part.
bool operator<(const DataKey &a, const DataKey &b);
