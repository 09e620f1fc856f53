/*
 * Turns a node into log text: a Sink named "motors" with a synchronous link gives "motors (Sink,
 * Synchronous)".
 */
#include "data_node.h"

namespace
{

const char *roleName(NodeRole role)
{
    switch (role) {
    case NodeRole::Internal:
        return "Internal";
    case NodeRole::Source:
        return "Source";
    case NodeRole::Sink:
        return "Sink";
    case NodeRole::Logic:
        return "Logic";
    }
    // Reached only by a value that matches no case. With no default label, a compiler can warn
    // when a new enumerator is left out.
    return "Unknown";
}

const char *linkName(LinkType link)
{
    switch (link) {
    case LinkType::Synchronous:
        return "Synchronous";
    case LinkType::Asynchronous:
        return "Asynchronous";
    case LinkType::File:
        return "File";
    }
    return "Unknown";
}

} // namespace

std::string toString(const Node &node)
{
    return node.name + " (" + roleName(node.role) + ", " + linkName(node.link) + ")";
}
