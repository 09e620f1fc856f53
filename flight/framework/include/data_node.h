// A party that asks the data store for data: an algorithm block or a publisher of the registry.
#pragma once

#include <cstdint>
#include <string>

enum class NodeRole : int32_t { Internal = 0, Source = 1, Sink = 2, Logic = 3 };

enum class LinkType : int32_t { Synchronous = 0, Asynchronous = 1, File = 2 };

struct Node {
    std::string name;
    NodeRole role;
    LinkType link;
};

// "name (Role, Link)", as every message of the store prints a node.
std::string toString(const Node &node);
