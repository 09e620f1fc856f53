/*
 * Maps each error code of the command codec to a fixed English text, which the caller must not
 * free.
 */
#include "qxcommands/qxcommands.h"

extern "C" const char *QXCOMMANDS_Error_ToString(eQXCOMMANDS_ERROR error)
{
    switch (error) {
    case QXCOMMANDS_OK:
        return "No error";
    case QXCOMMANDS_ERROR:
        return "Unknown generic error";
    case QXCOMMANDS_ERROR_NULL:
        return "Null parameter";
    case QXCOMMANDS_ERROR_UNKNOWN:
        return "Unknown or missing command id";
    case QXCOMMANDS_ERROR_LENGTH:
        return "Length does not match the command's arguments";
    case QXCOMMANDS_ERROR_TEXT:
        return "Text without end or not valid UTF-8";
    case QXCOMMANDS_ERROR_NO_SPACE:
        return "Command does not fit the buffer";
    }
    // Reached only by a number outside the enumeration, which C callers can pass; the result is
    // therefore never null.
    return "Unknown value";
}
