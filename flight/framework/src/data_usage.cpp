/*
 * Gives usages and kinds their log names as string literals, which the caller must not free; a
 * value that matches no case gives "Unknown".
 */
#include "data_usage.h"

const char *toString(DataUsage usage)
{
    switch (usage) {
    case DataUsage::Internal:
        return "Internal";
    case DataUsage::Input:
        return "Input";
    case DataUsage::Output:
        return "Output";
    }
    return "Unknown";
}

const char *toString(DataKind kind)
{
    switch (kind) {
    case DataKind::Var:
        return "Var";
    case DataKind::Config:
        return "Config";
    }
    return "Unknown";
}
