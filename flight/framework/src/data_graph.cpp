/*
 * Writes the data links as a Graphviz digraph, but only when a trigger file exists. Nodes are
 * gathered from the usage table and declared first, then the non-Config data as boxes, then the
 * edges, which run from a writer to its datum and from a datum to its reader.
 */
#include "data_manager.h"

#include "nimbral_log.h"

#include <ozl/ozl_board.h>

#include <cstdio>
#include <set>
#include <sys/stat.h>

namespace
{

constexpr const char *graph_trigger = "/data/nimbral_graph";
constexpr const char *graph_file = "/tmp/graph.dot";

// A Graphviz identifier for the datum: its path with "." and "/" made "_".
std::string datumLabel(const DataKey &key)
{
    // "imu/acc.x" becomes "imu_acc_x", because Graphviz does not accept "." or "/" inside an
    // unquoted identifier.
    std::string label = key.path;
    for (char &c : label)
        if (c == '.' || c == '/')
            c = '_';
    return label;
}

} // namespace

void DataManager::writeGraph() const
{
    struct stat trigger;
    if (stat(ozl::board_path(graph_trigger).c_str(), &trigger) != 0)
        return;
    FILE *out = fopen(ozl::board_path(graph_file).c_str(), "w");
    if (!out) {
        NIMBRAL_LOG(LOG_ERR, "Error opening file");
        return;
    }

    fputs("digraph G {\n", out);
    // The set leaves one declaration per node name, however many data the node uses.
    std::set<std::string> nodes;
    for (const auto &entry : usageTable)
        for (const UsageRecord &record : entry.second)
            nodes.insert(record.node.name);
    for (const std::string &name : nodes)
        fprintf(out, "%s;\n", name.c_str());
    fputs("\n", out);

    for (const auto &entry : usageTable)
        if (dataTable.at(entry.first)->kind != DataKind::Config)
            fprintf(out, "%s [shape = box];\n", datumLabel(entry.first).c_str());
    fputs("\n", out);

    for (const auto &[key, records] : usageTable) {
        // Config data get neither box nor edge, though a node that uses nothing else is still
        // declared above.
        if (dataTable.at(key)->kind == DataKind::Config)
            continue;
        std::string label = datumLabel(key);
        for (const UsageRecord &record : records) {
            if (record.usage == DataUsage::Output)
                fprintf(out, "%s->%s;\n", record.node.name.c_str(), label.c_str());
            else if (record.usage == DataUsage::Input)
                fprintf(out, "%s->%s;\n", label.c_str(), record.node.name.c_str());
        }
    }
    fputs("}\n", out);
    fclose(out);
}
