/*
 * Builds a JSON object from the product's table entry and the caller's texts, and returns its text
 * as a separate allocation.
 */
#include "qxmedia/qxmedia.h"

#include <json-c/json.h>
#include <string.h>

#include "qxdiscovery/qxdiscovery.h"

extern "C" {

char *QXMEDIA_VideoAtom_GetPVATString(uint32_t product, uint32_t run, uint32_t index,
                                      const char *path, const char *date)
{
    uint16_t id = QXDISCOVERY_getProductID(product);
    if (id == 0 || path == nullptr)
        return nullptr;
    json_object *atom = json_object_new_object();
    if (atom == nullptr)
        return nullptr;
    // The object takes over each value added, so releasing the object alone frees them all.
    json_object_object_add(atom, "product_id", json_object_new_int(id));
    json_object_object_add(atom, "name",
                           json_object_new_string(QXDISCOVERY_getProductName(product)));
    json_object_object_add(atom, "path", json_object_new_string(path));
    json_object_object_add(atom, "date", json_object_new_string(date != nullptr ? date : ""));
    if (run != 0 || index != 0) {
        // A uint32_t can exceed a 32-bit int, so these go in as 64-bit values.
        json_object_object_add(atom, "run", json_object_new_int64(run));
        json_object_object_add(atom, "index", json_object_new_int64(index));
    }
    const char *text = json_object_to_json_string_ext(atom, JSON_C_TO_STRING_PLAIN);
    // The text belongs to the object and must be copied before the release below.
    char *copy = text != nullptr ? strdup(text) : nullptr;
    json_object_put(atom);
    return copy;
}

} // extern "C"
