// Every record a lower layer calls up through, and whether it is registered.
#include "blt_pum_seams.h"

#include "azurn_log.h"
#include "bt_hci_user_policy.h"

#include <iterator>

namespace
{

struct Seam {
    const char *name;
    bool (*registered)();
};

constexpr Seam kSeams[] = {
    {"HCI user policy", [] { return BtH_UserPolicy() != nullptr; }},
};

} // namespace

extern "C" {

uint32_t BLT_PUM_CheckSeams(void)
{
    uint32_t complete = 1;
    for (const Seam &seam : kSeams) {
        if (seam.registered())
            continue;
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Azurn start: %s not registered", seam.name);
        complete = 0;
    }
    return complete;
}

const char *BLT_PUM_SeamName(uint32_t index)
{
    return index < std::size(kSeams) ? kSeams[index].name : nullptr;
}
}
