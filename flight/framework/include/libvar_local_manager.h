#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class VarBase;

namespace Libvar
{

// Groups the shared variables of one owning thread and exchanges their two copies once per step.
// Other threads touch the cached copies only under `mutex`.
class LocalManager
{
  public:
    LocalManager();
    LocalManager(const LocalManager &) = delete;
    LocalManager &operator=(const LocalManager &) = delete;

    void addVar(VarBase *var, uint32_t index);
    // Publishes every working value, or takes over a value written from outside and runs the
    // variable's change callback once the lock is released.
    void sync();

    // std::recursive_mutex is initialised statically: it never goes through the program's
    // priority-inheriting mutex set-up.
    std::recursive_mutex mutex;
    std::map<uint32_t, VarBase *> vars;
    std::function<void()> syncHook;
    uint32_t id;

    static uint32_t ID;
    static std::vector<LocalManager *> _localManagers;

  private:
    // The variables of `vars` in its order, flat: sync walks these every step, the map only
    // changes while the engine is built.
    std::vector<std::pair<uint32_t, VarBase *>> ordered;
    // The changes taken over in a step, kept from step to step so that taking them over never
    // allocates once each variable was written once.
    struct PendingChange {
        VarBase *var;
        uint32_t index;
        std::vector<uint32_t> elements;
    };
    std::vector<PendingChange> pending;
};

} // namespace Libvar
