/*
 * Keeps the process-wide list of shared variables and the local managers they belong to.
 * createLocalManager() makes the new manager the current one; registerVar() then gives a variable
 * its index, records its description and owner, and binds it to the manager passed in or, without
 * one, to the current one.
 */
#include "libvar_global_manager.h"

#include "var_base.h"

#include <iostream>
#include <stdexcept>
#include <utility>

namespace Libvar
{

GlobalManager &GlobalManager::getInstance()
{
    static GlobalManager instance;
    return instance;
}

GlobalManager::~GlobalManager() = default;

void GlobalManager::createLocalManager(const std::string &name)
{
    currentLocalManager = std::make_shared<LocalManager>();
    // Reusing a name replaces the map entry, but variables already bound to the earlier manager
    // still hold it.
    localManagers[name] = currentLocalManager;
}

std::shared_ptr<LocalManager> GlobalManager::getLocalManager(const std::string &name) const
{
    auto found = localManagers.find(name);
    if (found == localManagers.end())
        return {};
    return found->second;
}

void GlobalManager::registerVar(VarBase *var, const VarDescription &description,
                                std::shared_ptr<LocalManager> manager)
{
    // Names must be unique across all local managers, not just within one.
    for (const auto &registered : descriptions) {
        if (registered.name == description.name) {
            std::cerr << "[LIBVAR] Fatal error: same name used for different var objects: "
                      << registered.name << std::endl;
            throw std::runtime_error(
                "[LIBVAR] Fatal error: same name used for different var objects.");
        }
    }
    if (!manager)
        manager = currentLocalManager;
    // An unbound variable would crash on its first locked access: refuse it before anything is
    // recorded, so that nothing of it stays registered.
    if (!manager) {
        std::cerr << "[LINK] Fatal error. Check local managers initialization." << std::endl;
        throw std::runtime_error("[LINK] Fatal error. Check local managers initialization.");
    }

    // The index is the variable's position in descriptions and also in owners, so both lists must
    // grow together.
    const auto index = static_cast<uint32_t>(descriptions.size());
    descriptions.push_back(description);
    owners.push_back(manager);
    // The move empties manager, so owners takes its copy first and addVar() is reached through the
    // variable.
    var->localManager = std::move(manager);
    varIndices[var].push_back(index);
    var->localManager->addVar(var, index);
}

} // namespace Libvar
