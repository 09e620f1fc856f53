/*
 * Binds the inputs, outputs and settings of the carpet block to the data store and, when a logging
 * mode asks for it, registers five of its member variables with the black box registry. The
 * registration happens once, in the constructor, so the registry has to exist before the block is
 * built.
 */
#include "sensor_carpet_processing.h"

#include "common_bbox.h"

namespace Nimbral
{

SensorCarpetProcessingRecords::Input SensorCarpetProcessingRecords::initInput(DataManager &store,
                                                                              const Node &node)
{
    Input in;
    // Bound under the same name as an output in initOutput, so the block has both a reading and a
    // writing side for this flag.
    in.vision_magic_carpet_is_ok = bindInput<bool>(store, node, "vision_magic_carpet_is_ok");
    in.controller_is_flying = bindInput<bool>(store, node, "controller_is_flying");
    in.dataForCarpetDetection =
        bindInput<VisionCarpetDetection>(store, node, "dataForCarpetDetection");
    return in;
}

SensorCarpetProcessingRecords::Output SensorCarpetProcessingRecords::initOutput(DataManager &store,
                                                                                const Node &node)
{
    Output out;
    out.vision_magic_carpet_is_ok = bindOutput<bool>(store, node, "vision_magic_carpet_is_ok");
    out.newDataFromMagicCarpet = bindOutput<bool>(store, node, "newDataFromMagicCarpet");
    out.estimator_drone_position_m =
        bindOutput<Eigen::Vector3f>(store, node, "estimator_drone_position_m");
    return out;
}

SensorCarpetProcessingRecords::Config SensorCarpetProcessingRecords::initConfig(DataManager &store,
                                                                                const Node &node)
{
    Config cfg;
    cfg.nbPtMCMem = bindConfig<uint32_t>(store, node, "nbPtMCMem");
    cfg.positionMCVarThreshold = bindConfig<float>(store, node, "positionMCVarThreshold");
    cfg.adcTs = bindConfig<float>(store, node, "adcTs");
    cfg.maxTimeNotVisionS = bindConfig<float>(store, node, "maxTimeNotVisionS");
    cfg.mBlackboxMode = bindConfig<BlackboxMode>(store, node, "mBlackboxMode");
    cfg.minNbPatternForEstimation = bindConfig<int32_t>(store, node, "minNbPatternForEstimation");
    return cfg;
}

SensorCarpetProcessing::SensorCarpetProcessing(DataManager &store, const Node &node)
    : AlgorithmBlock(store, node)
{
    const BlackboxMode &mode = *config.mBlackboxMode;
    // Without a registry, or with both mode flags off, the block is built normally and just
    // registers nothing.
    Registry *registry = Generic::CommonBbox::sThis;
    if (!registry || !(mode.magicCarpet || mode.fvt5_debug))
        return;
    // The registry gets the addresses of the members, not their values, so the block must stay
    // alive and in place for as long as the registry reads through them.
    registry->add("mc_position_x", &mc_position_x);
    registry->add("mc_position_y", &mc_position_y);
    registry->add("mc_position_z", &mc_position_z);
    registry->add("mc_position_psi", &mc_position_psi);
    registry->add("mc_nb_patterns", &mc_nb_patterns);
}

} // namespace Nimbral
