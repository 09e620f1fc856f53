/*
 * Maps a message id to its class by scanning a table, generated from azurn_msgs.def, from the
 * front.
 */
#include "mclass.h"

#include "azurn_msgs.h"

extern "C" {

// AZURN_MSG expands to nothing here, so a class in the .def file yields one entry, its id with its
// _LB and _UB bounds, however many messages it lists.
const MCLASS_ENTRY cMCLASSIDLIST[] = {
#define AZURN_MSG_CLASS_BEGIN(cls)                                                                 \
    {                                                                                              \
        AZURN_MSG_CLASS_##cls, MCLASS_##cls##_LB,
#define AZURN_MSG(name)
#define AZURN_MSG_CLASS_END(cls)                                                                   \
    MCLASS_##cls##_UB                                                                              \
    }                                                                                              \
    ,
#include "azurn_msgs.def"
#undef AZURN_MSG_CLASS_BEGIN
#undef AZURN_MSG
#undef AZURN_MSG_CLASS_END
};

const uint32_t cMCLASSIDLIST_Num = sizeof cMCLASSIDLIST / sizeof cMCLASSIDLIST[0];
// Stops the build if the table and the class count drift apart.
static_assert(sizeof cMCLASSIDLIST / sizeof cMCLASSIDLIST[0] == AZURN_MSG_CLASS_COUNT);

uint16_t MCLASS_getGenericClassID(const MCLASS_ENTRY *table, uint32_t count, uint32_t id)
{
    // Both bounds belong to the range, and the earlier entry wins where ranges overlap.
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].first <= id && id <= table[i].last)
            return static_cast<uint16_t>(table[i].classId);
    return MCLASS_NONE;
}

uint16_t MCLASS_getClassID(uint32_t id)
{
    return MCLASS_getGenericClassID(cMCLASSIDLIST, cMCLASSIDLIST_Num, id);
}
}
