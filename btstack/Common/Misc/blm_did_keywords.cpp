/*
 * Translates between the words of the behaviour database and the numbers kept in the behaviour
 * records. Each table ends in a row with a null name, whose value is the answer for an unknown
 * word. One function walks a table from word to number, the other from number to word for the log.
 */
#include "blm_did_keywords.h"

#include <stdio.h>
#include <strings.h>

const BLM_DID_KEYWORD_T cBLMDIDElements[] = {
    {"XML", 1},   {"BEHAVIOR_LIST", 2}, {"DEVICE", 3},     {"BEHAVIOR", 4},
    {"SNIFF", 5}, {"SYNCML", 6},        {nullptr, 0x8000},
};
// The numbers match BLM_DID_DEVICE_ATTRIBUTE, which leaves out 2 and 4 as well.
const BLM_DID_KEYWORD_T cBLMDIDDeviceAttributes[] = {
    {"VENDOR", 0},
    {"MODEL", 1},
    {"VERSION", 3},
    {"DI_BT_VENDOR_NUMBER", 5},
    {"DI_USB_VENDOR_NUMBER", 6},
    {"DI_PRODUCTID_NUMBER", 7},
    {"DI_VERSION_NUMBER", 8},
    {nullptr, 9},
};
const BLM_DID_KEYWORD_T cBLMDIDDeviceReferences[] = {{"ID", 0}, {"BEHAVIOR", 1}, {nullptr, 2}};
// An unknown or missing word counts as false.
const BLM_DID_KEYWORD_T cBLMDIDBooleans[] = {
    {"TRUE", 1}, {"YES", 1}, {"ON", 1},      {"ENABLE", 1}, {"FALSE", 0},
    {"NO", 0},   {"OFF", 0}, {"DISABLE", 0}, {nullptr, 0},
};
const BLM_DID_KEYWORD_T cBLMDIDDialMethods[] = {
    {"P800", 1}, {"WIN-CE", 2}, {"STANDARD", 0}, {nullptr, 0}};
const BLM_DID_KEYWORD_T cBLMDIDTelMethods[] = {{"HF_1.0", 4}, {"DEFAULT", 28}, {nullptr, 28}};
// NONE is 0, but an unknown word gives 28 like DEFAULT, so a misspelt method does not turn syncing
// off.
const BLM_DID_KEYWORD_T cBLMDIDSyncMethods[] = {
    {"SYNCML", 22}, {"NOAUTOSYNC", 1}, {"NONE", 0},     {"NOKIA", 11}, {"IRMC", 8},
    {"AT", 9},      {"PBAP", 12},      {"DEFAULT", 28}, {nullptr, 28},
};
const BLM_DID_KEYWORD_T cBLMDIDAvHfpMethods[] = {
    {"DEFAULT", 0},
    {"AVRCP_ONLY", 1},
    {"STOP_STREAMING", 2},
    {nullptr, 0},
};
const BLM_DID_KEYWORD_T cBLMDIDDtmfMethods[] = {
    {"DEFAULT", 0}, {"NO_LETTER", 1}, {"NO_DTMF", 2}, {nullptr, 0}};
// Reversed sense: FALSE gives 1, and any other word, TRUE included, gives 0.
const BLM_DID_KEYWORD_T cBLMDIDSignals[] = {{"FALSE", 1}, {nullptr, 0}};
const BLM_DID_KEYWORD_T cBLMDIDAtCharsets[] = {
    {"AT_GSM", 2},     {"AT_IRA", 3},    {"AT_UTF8", 7}, {"AT_UCS2", 6},
    {"AT_UTF8HEX", 5}, {"AT_8859_1", 4}, {nullptr, 0},
};
const BLM_DID_KEYWORD_T cBLMDIDDefaultCharsets[] = {
    {"ASCII", 0}, {"8859_1", 1},   {"UTF8", 2},   {"UCS2", 3},
    {"UTF7", 4},  {"SHIFTJIS", 5}, {"GB2312", 7}, {nullptr, 255},
};
const BLM_DID_KEYWORD_T cBLMDIDSniffAttributes[] = {
    {"PERIOD", 1}, {"ATTEMPT", 2}, {"TIMEOUT", 3}, {"TIMER", 4}, {nullptr, 5},
};
// Numbers 1 to 13 follow the order of the SyncML texts, one above their index: PBDATATYPE is 4,
// its label in the dump has index 3.
const BLM_DID_KEYWORD_T cBLMDIDSyncmlAttributes[] = {
    {"DISABLE", 0},    {"MYNAME", 1},        {"LOCPBDB", 2},       {"REMPBDB", 3},
    {"PBDATATYPE", 4}, {"LOCCALDB", 5},      {"REMCALDB", 6},      {"CALDATATYPE", 7},
    {"LOCTASKDB", 8},  {"REMTASKDB", 9},     {"TASKDATATYPE", 10}, {"LOCNOTEDB", 11},
    {"REMNOTEDB", 12}, {"NOTEDATATYPE", 13}, {"SPECTASKREQ", 14},  {nullptr, 15},
};

extern "C" uint16_t BLM_DID_Keyword(const BLM_DID_KEYWORD_T *table, const char *word)
{
    // Stops on the match or on the end row, so one return serves both: in the sync table "pbap"
    // gives 12 and "foo" 28. A null word runs to the end.
    for (; table->name != nullptr; table++)
        if (word != nullptr && strcasecmp(table->name, word) == 0)
            break;
    return table->value;
}

// The result is either a table's own string or buffer, so it may last no longer than buffer does.
extern "C" const char *BLM_DID_KeywordName(const BLM_DID_KEYWORD_T *table, uint16_t value,
                                           char *buffer)
{
    // The end row is not compared; a value that only it holds is printed as a number.
    for (; table->name != nullptr; table++)
        if (table->value == value)
            return table->name;
    snprintf(buffer, 64, "%d", value);
    return buffer;
}
