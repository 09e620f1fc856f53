#pragma once

#include "libvar_local_manager.h"
#include "var_description.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class VarBase;

namespace Libvar
{

// The process-wide registry of shared variables and of the named local managers. It takes no
// lock: managers are created and variables registered during start-up, on one thread.
class GlobalManager
{
  public:
    static GlobalManager &getInstance();
    ~GlobalManager();
    GlobalManager(const GlobalManager &) = delete;
    GlobalManager &operator=(const GlobalManager &) = delete;

    // The new manager becomes the current one and replaces any manager stored under the name.
    void createLocalManager(const std::string &name);
    // Empty when no manager is stored under the name.
    std::shared_ptr<LocalManager> getLocalManager(const std::string &name) const;
    // Gives the variable its index and binds it to the given manager, or to the current one when
    // none is given. Throws std::runtime_error, registering nothing, for a name already in use or
    // when there is no manager to bind to.
    void registerVar(VarBase *var, const VarDescription &description,
                     std::shared_ptr<LocalManager> manager);

    std::map<std::string, std::shared_ptr<LocalManager>> localManagers;
    std::shared_ptr<LocalManager> currentLocalManager;
    std::vector<VarDescription> descriptions;
    std::vector<std::shared_ptr<LocalManager>> owners;
    std::map<const VarBase *, std::vector<uint32_t>> varIndices;

  private:
    GlobalManager() = default;
};

} // namespace Libvar
