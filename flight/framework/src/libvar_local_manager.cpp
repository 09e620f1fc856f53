#include "libvar_local_manager.h"

#include "var_base.h"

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
    ordered.assign(vars.begin(), vars.end());
    pending.reserve(vars.size());
}

void LocalManager::sync()
{
    size_t count = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        for (auto &[index, var] : ordered) {
            if (!var->isModified()) {
                var->pushToCache();
                continue;
            }
            var->pullFromCache();
            if (count == pending.size())
                pending.push_back({});
            PendingChange &change = pending[count++];
            change.var = var;
            change.index = index;
            // The two lists trade their storage: neither is ever given back.
            change.elements.swap(var->modifiedElements);
            var->clearModified();
        }
        if (syncHook)
            syncHook();
    }
    // Outside the lock, so a callback may read or write cached values of this manager.
    for (size_t k = 0; k < count; k++)
        pending[k].var->onChange(pending[k].index, pending[k].elements);
}

} // namespace Libvar
