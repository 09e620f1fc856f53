// The frame every estimator and controller shares: a node and three records of pointers into the
// data store, bound once when the block is built. After that the block works only through them.
//
// A block names its records in a struct of its own and derives from the frame over it:
//     struct ThingRecords {
//         struct Input { const float *speed; };  struct Output { ... };  struct Config { ... };
//         static Input initInput(DataManager &, const Node &);  // and initOutput, initConfig
//     };
//     class Thing : public AlgorithmBlock<ThingRecords> { ... };
#pragma once

#include "data_manager.h"
#include "digital_filter.h"

namespace Nimbral
{

// Run-time values the block reads: ("legacy", name), Input, Var.
template <typename T> const T *bindInput(DataManager &store, const Node &node, const char *name)
{
    return store.get<const T>(node, DataKey("legacy", name), DataUsage::Input, DataKind::Var);
}

// Run-time values the block writes: ("legacy", name), Output, Var.
template <typename T> T *bindOutput(DataManager &store, const Node &node, const char *name)
{
    return store.get<T>(node, DataKey("legacy", name), DataUsage::Output, DataKind::Var);
}

// Parameters: ("legacy_config", name), Input, Config.
template <typename T> const T *bindConfig(DataManager &store, const Node &node, const char *name)
{
    return store.get<const T>(node, DataKey("legacy_config", name), DataUsage::Input,
                              DataKind::Config);
}

// The three binding operations, called in this order.
template <typename Records> struct BlockInitFunctions {
    typename Records::Input (*initInput)(DataManager &, const Node &);
    typename Records::Output (*initOutput)(DataManager &, const Node &);
    typename Records::Config (*initConfig)(DataManager &, const Node &);
};

template <typename Records> class AlgorithmBlock : public Records
{
  public:
    using InitFunctions = BlockInitFunctions<Records>;

    AlgorithmBlock(const AlgorithmBlock &) = delete;
    AlgorithmBlock &operator=(const AlgorithmBlock &) = delete;

    const Node node;
    const typename Records::Input input;
    const typename Records::Output output;
    const typename Records::Config config;

  protected:
    // Binds through the records' own initInput, initOutput and initConfig.
    AlgorithmBlock(DataManager &store, const Node &node)
        : AlgorithmBlock(
              store, node,
              InitFunctions{&Records::initInput, &Records::initOutput, &Records::initConfig})
    {
    }
    // Binds through a table of operations, for blocks whose records are bound by a binder.
    AlgorithmBlock(DataManager &store, const Node &node, const InitFunctions &table)
        : node(node), input(table.initInput(store, this->node)),
          output(table.initOutput(store, this->node)), config(table.initConfig(store, this->node))
    {
    }
    ~AlgorithmBlock() = default;
};

} // namespace Nimbral
