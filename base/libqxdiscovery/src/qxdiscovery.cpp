/*
 * Finds a product number in a fixed table and returns its id or name; the folder name is a bounded
 * copy of the name.
 */
#include "qxdiscovery/qxdiscovery.h"

#include <string.h>

namespace
{

struct Product {
    uint32_t number;
    uint16_t id;
    const char *name; // also its folder name
};

// Ids must stay non-zero, since 0 is the answer for an unknown product.
constexpr Product products[] = {
    {10, 0x0A5A, "Wheelix"}, {11, 0x0A5B, "Noxlet"}, {12, 0x0A5C, "Haulet"},
    {13, 0x0A5D, "Aquilo"},  {14, 0x0A5E, "Tazzo"},  {15, 0x0A5F, "Kavel"},
};

const Product *find(uint32_t number)
{
    for (const Product &p : products)
        if (p.number == number)
            return &p;
    return nullptr;
}

} // namespace

extern "C" {

uint16_t QXDISCOVERY_getProductID(uint32_t product)
{
    const Product *p = find(product);
    return p != nullptr ? p->id : 0;
}

const char *QXDISCOVERY_getProductName(uint32_t product)
{
    const Product *p = find(product);
    return p != nullptr ? p->name : "";
}

void QXDISCOVERY_getProductPathName(uint32_t product, char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return;
    const char *name = QXDISCOVERY_getProductName(product);
    // One byte is kept for the terminator: with size 4, "Wheelix" gives n = 3 and "Whe".
    size_t n = strnlen(name, size - 1);
    memcpy(out, name, n);
    out[n] = '\0';
}

} // extern "C"
