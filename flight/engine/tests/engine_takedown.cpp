#include "engine_takedown.h"

#include "common_bbox.h"
#include "case_end.h"
#include "controller_manager_impl.h"
#include "data_manager_singleton.h"
#include "estimator_manager_impl.h"
#include "forget_shared_variables.h"
#include "helper_manager_impl.h"
#include "libvar_global_manager.h"
#include "manager_singleton.h"
#include "mirel_config_manager.h"
#include "mirel_manager.h"
#include "singleton.h"
#include "var_base.h"
#include "trace_stubs.h"

#include <gtest/gtest.h>

#include <memory>

namespace engineTakedown
{

namespace
{

template <typename T> void rebuild()
{
    T *object = Singleton<T>::get();
    std::destroy_at(object);
    std::construct_at(object);
}

// The engine keeps what its constructor made for the whole process: its destructor releases
// the recorded entries only.
void deleteEngine()
{
    auto *engine = static_cast<Mirel::Manager *>(Generic::ManagerSingleton::sThis);
    if (engine == nullptr)
        return;
    delete engine->getManualFlightCommands();
    delete engine->getManualFlightConfig();
    delete engine->getManualFlightOptional();
    delete engine->getLogger();
    delete engine->legacyData();
    delete engine;
    Generic::ManagerSingleton::sThis = nullptr;
}

[[maybe_unused]] const bool added = (testing_board::after_each_case(takeDownEngine), true);

} // namespace

void takeDownEngine()
{
    // The hooks of the case go first: the rebuilt stubs call them.
    traceStubs::onCall() = nullptr;
    deleteEngine();
    delete Generic::CommonBbox::sThis;
    delete Generic::DataManagerSingleton::sThis;
    delete Mirel::ConfigManager::sThis;
    Generic::CommonBbox::sThis = nullptr;
    Generic::DataManagerSingleton::sThis = nullptr;
    Mirel::ConfigManager::sThis = nullptr;
    rebuild<Mirel::HelperManagerImpl>();
    rebuild<Mirel::EstimatorManagerImpl>();
    rebuild<Mirel::ControllerManagerImpl>();

    forgetSharedVariables();
    // The data record's variables register as it is built, with the data manager of the
    // moment: built here at its first use, or else built again.
    Libvar::GlobalManager &vars = Libvar::GlobalManager::getInstance();
    vars.createLocalManager("data_manager");
    Mirel::DataImpl *data = Singleton<Mirel::DataImpl>::get();
    if (data->varManager != vars.currentLocalManager) {
        std::destroy_at(data);
        std::construct_at(data);
    }

    traceStubs::trace().clear();
    traceStubs::lastSelection().clear();
    traceStubs::optionalResult() = 0;
}

Mirel::DataImpl *engineData()
{
    Mirel::DataImpl *data = Singleton<Mirel::DataImpl>::get();
    Libvar::GlobalManager &vars = Libvar::GlobalManager::getInstance();
    std::shared_ptr<Libvar::LocalManager> manager = vars.getLocalManager("data_manager");
    if (data->varManager == manager)
        return data;
    // Rebuilt before the case made its manager: its variables move over, keeping their
    // indices, which come first as when the record is built right after the manager.
    for (auto [index, var] : data->varManager->vars) {
        manager->addVar(var, index);
        var->localManager = manager;
        vars.owners[index] = manager;
    }
    data->varManager = manager;
    return data;
}

} // namespace engineTakedown
