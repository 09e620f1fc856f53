/*
 * Expands azurn_msgs.def into pairs of id and name; the enum expands the same list, so both stay
 * in step.
 */
#include "azurn_msgs.h"

extern "C" {

const AZURN_MSG_ENTRY AZURN_Public_Msgs[] = {
#define AZURN_MSG_CLASS_BEGIN(cls) {MCLASS_##cls##_LB, "MCLASS_" #cls "_LB", {0, 0}},
#define AZURN_MSG(name) {name, #name, {0, 0}},
#define AZURN_MSG_CLASS_END(cls) {MCLASS_##cls##_UB, "MCLASS_" #cls "_UB", {0, 0}},
#include "azurn_msgs.def"
#undef AZURN_MSG_CLASS_BEGIN
#undef AZURN_MSG
#undef AZURN_MSG_CLASS_END
};

// Counts the class bounds too.
const uint32_t AZURN_Public_Msgs_Num = sizeof AZURN_Public_Msgs / sizeof AZURN_Public_Msgs[0];
}
