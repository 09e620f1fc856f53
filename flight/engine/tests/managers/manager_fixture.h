// The three managers over the engine's run-time data and the shipped configuration, without the
// engine manager: a test steps them and moves the machines itself. One set per case: a later case
// in the process takes down the set of the case before. The blocks are stubs that trace every
// operation called on them (block_stubs.cpp).
#pragma once

#include "block_hand_over.h"
#include "controller_manager_impl.h"
#include "estimator_manager_impl.h"
#include "helper_manager_impl.h"
#include "data_manager_singleton.h"
#include "forget_shared_variables.h"
#include "libvar_global_manager.h"
#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "mirel_legacy_data.h"
#include "nimbral_log_records.h"
#include "shipped_config.h"
#include "singleton.h"
#include "state_blocks.h"
#include "trace_stubs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

struct SentNotification {
    uint32_t code;
    std::vector<unsigned char> payload;
    bool operator==(const SentNotification &o) const
    {
        return code == o.code && payload == o.payload;
    }
};

class ManagerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        installShippedConfig(tree);
        if (built)
            takeDownTheSetBefore();
        Libvar::GlobalManager::getInstance().createLocalManager("data_manager");
        data = fresh<Mirel::DataImpl>();
        Mirel::ConfigManager::sThis = new Mirel::ConfigManager("brick", "default");
        command.command.speeds = speeds;
        data->acquisition = &sample;
        data->command = &command;
        // The blocks bind over the engine's data, declared as the engine manager does.
        Generic::DataManagerSingleton::sThis = new DataManager();
        legacy = new Mirel::LegacyData(Generic::DataManagerSingleton::sThis, data,
                                       Mirel::ConfigManager::sThis);
        legacy->declareHalSensorsData();
        legacy->declareHalSensorsCmd();
        legacy->declareRunTimeData();
        legacy->declareConfigParameters();
        controller = fresh<Mirel::ControllerManagerImpl>();
        estimator = fresh<Mirel::EstimatorManagerImpl>();
        helper = fresh<Mirel::HelperManagerImpl>();
        built = true;
        controller->setCallback(this, record);
        estimator->setCallback(this, record);
        helper->setCallback(this, record);
        Mirel::setStateBlocks(freshBlocks());
        estimator->start();
        controller->start();
        qlog_record_clear();
        traceStubs::trace().clear();
    }

    // The machines end stopped, so that nothing reaches this test's callback at process exit.
    void TearDown() override
    {
        controller->stop();
        estimator->stop();
        for (auto *c : {&controller->callback, &estimator->callback, &helper->callback})
            *c = {};
    }

    // The engine's objects live in singletons and its variables register their names once:
    // the set of the case before goes, in the reverse order of its building, with every name.
    static void takeDownTheSetBefore()
    {
        std::destroy_at(Singleton<Mirel::HelperManagerImpl>::get());
        std::destroy_at(Singleton<Mirel::EstimatorManagerImpl>::get());
        std::destroy_at(Singleton<Mirel::ControllerManagerImpl>::get());
        delete legacy;
        delete Generic::DataManagerSingleton::sThis;
        delete Mirel::ConfigManager::sThis;
        std::destroy_at(Singleton<Mirel::DataImpl>::get());
        legacy = nullptr;
        Generic::DataManagerSingleton::sThis = nullptr;
        Mirel::ConfigManager::sThis = nullptr;
        forgetSharedVariables();
    }
    // The singleton's object, built by its first get() or, taken down, built again in place.
    template <typename T> static T *fresh()
    {
        T *object = Singleton<T>::get();
        if (built)
            std::construct_at(object);
        return object;
    }

    // The managers' blocks, gathered once for the process: gathered again over the new set.
    Mirel::StateBlocks *freshBlocks() const
    {
        Mirel::StateBlocks *blocks = Mirel::managerBlocks();
        std::destroy_at(blocks);
        std::construct_at(blocks, *controller->blocks, *estimator->blocks, *helper->blocks);
        return blocks;
    }

    static int32_t record(void *context, uint32_t code, const void *payload, int32_t size)
    {
        auto bytes = static_cast<const unsigned char *>(payload);
        static_cast<ManagerTest *>(context)->sent.push_back(
            {code, std::vector<unsigned char>(bytes, bytes + size)});
        return 0;
    }

    // One engine step of the three managers, with the exchange of the shared variables.
    void step()
    {
        estimator->compute();
        controller->compute();
        helper->compute();
        data->sync();
    }

    // The control machine moves straight to a state, as if its transition had fired.
    void enter(Mirel::ControlState &state)
    {
        Mirel::ControlFsm &fsm = controller->fsm;
        fsm.currentState->active = false;
        fsm.currentState = &state;
        state.active = true;
        data->controller_current_state = static_cast<uint32_t>(state.id);
    }

    int32_t state() const { return controller->fsm.getCurrentStateId(); }
    Mirel::ConfigManager &config() const { return *Mirel::ConfigManager::get(); }

    testing_board::BoardTree tree;
    HAL_acquisition_t sample{};
    HAL_command_t command{};
    uint16_t speeds[4]{};
    Mirel::DataImpl *data = nullptr;
    Mirel::ControllerManagerImpl *controller = nullptr;
    Mirel::EstimatorManagerImpl *estimator = nullptr;
    Mirel::HelperManagerImpl *helper = nullptr;
    static inline Mirel::LegacyData *legacy = nullptr; // lives until the next case's set
    static inline bool built = false;
    std::vector<SentNotification> sent;
};
