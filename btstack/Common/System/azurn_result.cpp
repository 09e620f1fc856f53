/*
 * Turns a stack result code into text for messages. A known code indexes a constant table
 * directly, while a code past its end is formatted into one static buffer. The caller therefore
 * never gets null and never frees the text.
 */
#include "azurn_result.h"

#include <cstdio>
#include <iterator>

namespace
{

// The position is the code: 4 is "Parameters are invalid", 21 "Error during sqlite prepare".
// Inserting a text in the middle would shift the meaning of the codes after it.
const char *const kTexts[] = {
    "Azurn Result OK",
    "Azurn Result ERROR",
    "Error Out of bound",
    "No more memory",
    "Parameters are invalid",
    "Not implemented",
    "Not enough resources",
    "Resources not available",
    "Not found",
    "Incomplete data, more was expected",
    "Already set",
    "Not set",
    "Error state",
    "Write failed",
    "Init already done",
    "Init not done",
    "Wrong state",
    "Module init fail",
    "Module start fail",
    "Module stop fail",
    "Database error",
    "Error during sqlite prepare",
    "Error during sqlite arg binding",
    "Error statement",
    "Error fetching SQL column",
    "Wrong parser state",
    "Error buffer",
    "Already connected",
    "L2CAP connect error",
    "Invalid rfcomm conn id",
    "Not enough OBEX resources",
    "SDP connection is opened",
    "SDP parser walking has to stop",
    "SDP Connection state is invalid",
    "SDP User already disconnecting",
    "SDP connection is closed",
    "SDP Conn id is invalid",
    "There are too many SDP connections",
    "SDP user not found",
    "Too many Pattern in SDP transaction",
    "SDP response is invalid",
    "SDP Data is invalid",
    "SDP Request already in progress",
    "SDP data is inconsistent to what it is expected",
    "SDP attribute not found",
    "Service record handle not unique",
    "User not found",
    "Bluetooth address not found",
    "Handle is invalid",
    "There is too many users",
    "HFP invalid telHandle",
    "HID not ready",
    "HID invalid report id",
    "HID unsupported request",
    "HID invalid param",
    "HID unknown",
    "HID fatal",
    "SMS register fail",
    "SMS user already registered",
    "SMS user is in a wrong state",
    "SMS format config error",
    "SMS notif config error",
    "SMS are not supported",
    "SMS parsing error",
    "CTN SDP rejected",
    "CTN unsupported",
    "Invalid test",
};
// Catches a text added or lost, but not two swapped.
static_assert(std::size(kTexts) == 67);

// Shared by all calls: the text for an unknown code lasts only until the next unknown code is
// formatted.
char unknown_text[50];

} // namespace

extern "C" const char *Azurn_ResultToString(uint32_t result)
{
    if (result < std::size(kTexts))
        return kTexts[result];
    // Code 67 gives "Azurn Result 67"; the signed cast makes 0xFFFFFFFF read as -1.
    std::snprintf(unknown_text, sizeof unknown_text, "Azurn Result %d", static_cast<int>(result));
    return unknown_text;
}
