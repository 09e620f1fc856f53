#include "libvar_local_manager.h"

#include "var_base.h"

#include <utility>

namespace Libvar
{

uint32_t LocalManager::ID = 0;
std::vector<LocalManager *> LocalManager::_localManagers;

LocalManager::LocalManager() : id(ID++)
{
    _localManagers.push_back(this);
}

void LocalManager::addVar(VarBase *var, uint32_t index)
{
    vars[index] = var;
}

namespace
{
struct PendingChange {
    VarBase::ChangeCallback callback;
    uint32_t index;
    std::vector<uint32_t> elements;
};
} // namespace

void LocalManager::sync()
{
    // Stays empty, and so allocates nothing, in a step where nobody wrote from outside.
    std::vector<PendingChange> pending;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        for (auto &[index, var] : vars) {
            if (!var->isModified()) {
                var->pushToCache();
                continue;
            }
            var->pullFromCache();
            pending.push_back({var->onChange, index, var->modifiedElements});
            var->clearModified();
        }
        if (syncHook)
            syncHook();
    }
    // Outside the lock, so a callback may read or write cached values of this manager.
    for (auto &change : pending)
        change.callback(change.index, std::move(change.elements));
}

} // namespace Libvar
