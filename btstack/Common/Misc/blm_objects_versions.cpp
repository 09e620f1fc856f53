/*
 * Brings stored objects of older versions to the current layout through a chain of single-version
 * steps. A step is a short list of byte operations that one shared routine applies to a fresh,
 * zeroed image, while the stored object stays as it was. The chain hands the image of one step to
 * the next and replaces the object once at the end. A failed step ends the chain, and its cause
 * decides whether the object stays for another try or is removed. For a removed user record, the
 * related object is looked up first and handed back.
 */
#include "blm_objects_versions.h"

#include <iterator>
#include <stdlib.h>
#include <string.h>

namespace
{

// One layout change of a step: bytes copied from the old image, a constant written, or one
// byte copied through a mask.
struct Op {
    enum Kind : uint8_t { Copy, Const, Mask } kind;
    uint16_t to;
    uint16_t from;   // Copy and Mask: old offset
    uint16_t length; // Copy: bytes; Const: width; Mask: the mask
    uint32_t value;  // Const
};

constexpr Op C(uint16_t to, uint16_t from, uint16_t length)
{
    return {Op::Copy, to, from, length, 0};
}
constexpr Op K(uint16_t to, uint16_t width, uint32_t value)
{
    return {Op::Const, to, 0, width, value};
}
constexpr Op M(uint16_t to, uint16_t from, uint8_t mask)
{
    return {Op::Mask, to, from, mask, 0};
}

struct Step {
    uint16_t oldSize; // the least the old image must hold
    uint16_t newSize;
    const Op *ops;
    size_t count;
};

// convert returns null both for a short image and for lack of memory; this flag tells run_chain
// which it was. It is cleared before each step.
bool allocation_failed;

// Operations read from the old image and write to the new one, so a later operation may overwrite
// an earlier one without spoiling its source. Bytes that no operation writes stay zero.
uint8_t *convert(const uint8_t *old, const Step &step)
{
    uint32_t oldSize;
    memcpy(&oldSize, old + offsetof(BLM_OBJ_HEADER, size), sizeof oldSize);
    // A longer image is accepted; what lies beyond the offsets of the step is not carried over.
    if (oldSize < step.oldSize)
        return nullptr;
    auto *image = static_cast<uint8_t *>(BLM_ObjectsVersions_Alloc(step.newSize));
    if (image == nullptr) {
        allocation_failed = true;
        return nullptr;
    }
    memset(image, 0, step.newSize);
    for (size_t k = 0; k < step.count; k++) {
        const Op &op = step.ops[k];
        switch (op.kind) {
        case Op::Copy:
            memcpy(image + op.to, old + op.from, op.length);
            break;
        case Op::Const:
            // Constants are stored low byte first: K(292, 4, 1) writes 1, 0, 0, 0.
            for (uint16_t b = 0; b < op.length; b++)
                image[op.to + b] = static_cast<uint8_t>(op.value >> (8 * b));
            break;
        case Op::Mask:
            image[op.to] = old[op.from] & op.length;
            break;
        }
    }
    // The size is set after the operations because copying the header brings the old size along.
    const uint32_t size = step.newSize;
    memcpy(image + offsetof(BLM_OBJ_HEADER, size), &size, sizeof size);
    return image;
}

// The minimum size must reach the end of the furthest source range: in vers1_to_vers2 the last
// copy reads 2 bytes at 264, hence 266. The target ranges must likewise end within the new size,
// as convert checks neither.
#define STEP(least, made, ...)                                                                     \
    static constexpr Op ops[] = {__VA_ARGS__};                                                     \
    return convert(image, Step{least, made, ops, std::size(ops)})

uint8_t *vers1_to_vers2(const uint8_t *image)
{
    STEP(266, 232, C(0, 0, 108), C(114, 114, 6), C(120, 168, 20), C(140, 188, 12), C(152, 120, 12),
         C(164, 132, 24), C(188, 156, 12), C(200, 236, 9), C(209, 245, 17), C(226, 262, 2),
         C(228, 264, 2));
}

uint8_t *vers2_to_vers3(const uint8_t *image)
{
    STEP(232, 236, C(0, 0, 232));
}

uint8_t *vers3_to_vers4(const uint8_t *image)
{
    STEP(236, 244, C(0, 0, 108), C(108, 108, 1), C(112, 112, 40), C(156, 152, 84));
}

uint8_t *vers4_to_vers5(const uint8_t *image)
{
    STEP(244, 312, C(0, 0, 108), C(108, 108, 1), M(109, 109, 0x03), C(112, 112, 42),
         C(224, 156, 88));
}

uint8_t *vers5_to_vers6(const uint8_t *image)
{
    // The 12 bytes at 96 are dropped and what follows moves down: 108 becomes 96, 224 becomes 212.
    // The mask keeps the two low bits of the byte.
    STEP(312, 304, C(0, 0, 96), C(96, 108, 1), M(97, 109, 0x03), C(100, 112, 42), C(212, 224, 84),
         C(300, 308, 1), K(301, 1, 0xFF));
}

uint8_t *vers6_to_vers7(const uint8_t *image)
{
    STEP(304, 316, C(0, 0, 248), C(272, 260, 9), C(281, 269, 17), C(298, 286, 2), C(300, 288, 2),
         C(304, 292, 4), C(308, 296, 4), C(312, 300, 1), C(313, 301, 1));
}

uint8_t *vers7_to_vers8(const uint8_t *image)
{
    STEP(316, 316, C(0, 0, 316), K(298, 2, 0), K(300, 2, 0));
}

uint8_t *vers8_to_vers9(const uint8_t *image)
{
    STEP(316, 316, C(0, 0, 316), K(314, 2, 0));
}

uint8_t *vers9_to_vers10(const uint8_t *image)
{
    STEP(316, 292, C(0, 0, 212), C(212, 224, 24), C(236, 260, 12), C(248, 272, 9), C(257, 281, 17),
         C(274, 298, 2), C(276, 300, 2), C(280, 304, 4), C(284, 308, 4), C(288, 312, 1),
         C(289, 313, 1), C(290, 314, 1));
}

uint8_t *vers10_to_vers11(const uint8_t *image)
{
    // The 2-byte value at 276 moves to 278 and its old place is cleared. The copy still finds the
    // value because it reads the old image.
    STEP(292, 292, C(0, 0, 292), C(278, 276, 2), K(276, 2, 0));
}

uint8_t *vers11_to_vers12(const uint8_t *image)
{
    // For a record that came through vers10_to_vers11 the byte is already zero; this matters for
    // one stored at version 11.
    STEP(292, 292, C(0, 0, 292), K(277, 1, 0));
}

uint8_t *vers12_to_vers13(const uint8_t *image)
{
    STEP(292, 296, C(0, 0, 292), K(292, 4, 1));
}

uint8_t *vers13_to_vers14(const uint8_t *image)
{
    STEP(296, 300, C(0, 0, 296), K(296, 4, 0));
}

uint8_t *vers14_to_vers15(const uint8_t *image)
{
    // The 5 bytes copied from 288 include the low byte of the 4-byte value at 292, so the 1 set by
    // vers12_to_vers13 ends up in byte 512. Bytes 64 to 281 of the new image stay zero.
    STEP(300, 520, C(0, 0, 32), C(32, 32, 32), C(282, 64, 16), C(298, 80, 1), C(300, 82, 2),
         C(302, 84, 12), C(316, 96, 116), C(432, 212, 24), C(456, 236, 12), C(468, 248, 9),
         C(477, 257, 17), C(494, 274, 2), C(496, 276, 1), C(497, 277, 1), C(498, 278, 2),
         C(500, 280, 4), C(504, 284, 4), C(508, 288, 5), C(516, 296, 4));
}

#undef STEP

enum class Chain { Done, Unconvertible, NoMemory };

// Applies one converter per version step from the stored version to target and replaces the
// object once with the final image; nothing is written when a step fails.
Chain run_chain(OBJ_HANDLE handle, uint32_t target, const BLM_OBJECT_CONVERTER *converters)
{
    // The low 16 bits of the store's version word are compared. Stored version 13 runs converters
    // 13 and 14, growing the image from 296 to 300 to 520 bytes, with a single replace.
    uint32_t version = obj_version(handle) & 0xFFFF;
    if (version >= target)
        return Chain::Done;
    const auto *image = static_cast<const uint8_t *>(handle);
    uint8_t *owned = nullptr;
    for (; version < target; version++) {
        allocation_failed = false;
        uint8_t *next = converters[version](image);
        // The previous image is freed after the converter has read it and before the null test, so
        // a failure leaks nothing. In the first round owned is null, as the image then belongs to
        // the store.
        free(owned);
        if (next == nullptr)
            return allocation_failed ? Chain::NoMemory : Chain::Unconvertible;
        image = owned = next;
    }
    OBJ_HANDLE replaced = obj_replace(handle, owned, blm_obj_header(owned)->size, 0);
    free(owned);
    if (replaced != nullptr)
        obj_close(replaced);
    return Chain::Done;
}

constexpr uint32_t kNoCompanion = 0xFFFFFFFF;
// Companion type of the record types 4 to 16.
constexpr uint32_t kCompanions[] = {2, kNoCompanion, 0, 2, 3, 0, 2, 3, kNoCompanion, 0, 2, 3, 0};

// Goes through the objects of the companion type with the record's owner until one names the
// record's number. The handle returned is still open and passes to the caller.
OBJ_HANDLE find_companion(const BLM_OBJ_HEADER &record)
{
    if (record.type < 4 || record.type - 4 >= std::size(kCompanions))
        return nullptr;
    const uint32_t type = kCompanions[record.type - 4];
    if (type == kNoCompanion)
        return nullptr;
    for (OBJ_HANDLE h = obj_find_first(type, record.owner, BLM_OBJ_KEY_HEADER, BLM_OBJ_MODE_WRITE);
         h != nullptr;) {
        // The size is checked first so that the word at offset 28 is not read past the end of a
        // shorter object.
        if (blm_obj_header(h)->size >= BLM_OBJ_PHONE_RECORD_OFFSET + 4 &&
            blm_obj_word(h, BLM_OBJ_PHONE_RECORD_OFFSET) == record.number)
            return h;
        // The next object is found before the current one is closed, because the search continues
        // from the open handle.
        OBJ_HANDLE next = obj_find_next(h, BLM_OBJ_MODE_WRITE);
        obj_close(h);
        h = next;
    }
    return nullptr;
}

} // namespace

extern "C" {

// Images are released with free, so a replacement must return memory that free accepts, or null.
void *(*BLM_ObjectsVersions_Alloc)(size_t size) = malloc;

uint8_t *user_object_converter_vers0_to_vers1(const uint8_t *)
{
    // Null without the allocation flag means unconvertible to run_chain, so ConvertUser removes
    // the record.
    return nullptr;
}

uint8_t *BLM_ObjectsVersions_SettingsConverter_AlignBytes(const uint8_t *)
{
    return nullptr;
}

// The index is the version converted from, so order matters. A new step goes at the end, with both
// constants in the header raised.
const BLM_OBJECT_CONVERTER cUserObjectConverters[BLM_USER_OBJECT_CONVERTERS] = {
    user_object_converter_vers0_to_vers1,
    vers1_to_vers2,
    vers2_to_vers3,
    vers3_to_vers4,
    vers4_to_vers5,
    vers5_to_vers6,
    vers6_to_vers7,
    vers7_to_vers8,
    vers8_to_vers9,
    vers9_to_vers10,
    vers10_to_vers11,
    vers11_to_vers12,
    vers12_to_vers13,
    vers13_to_vers14,
    vers14_to_vers15,
};

const BLM_OBJECT_CONVERTER cOptionsObjectConverters[] = {
    BLM_ObjectsVersions_SettingsConverter_AlignBytes,
    nullptr,
};

uint32_t BLM_ObjectsVersions_UserVersion(void)
{
    return BLM_USER_OBJECT_VERSION;
}

uint32_t BLM_ObjectsVersions_SettingsVersion(void)
{
    uint32_t count = 0;
    // The version is the number of converters before the null entry, so adding one there raises it
    // without another edit.
    while (cOptionsObjectConverters[count] != nullptr)
        count++;
    return count;
}

OBJ_HANDLE BLM_ObjectsVersions_ConvertUser(OBJ_HANDLE handle)
{
    switch (run_chain(handle, BLM_USER_OBJECT_VERSION, cUserObjectConverters)) {
    case Chain::Done:
    case Chain::NoMemory: // a passing shortage must not lose a pairing
        return nullptr;
    case Chain::Unconvertible:
        break;
    }
    // The header is copied and the companion searched for while the record is still open; obj_free
    // ends the use of the handle.
    const BLM_OBJ_HEADER record = *blm_obj_header(handle);
    OBJ_HANDLE companion = find_companion(record);
    obj_free(handle);
    return companion;
}

OBJ_HANDLE BLM_ObjectsVersions_ConvertSettings(OBJ_HANDLE handle)
{
    if (run_chain(handle, BLM_ObjectsVersions_SettingsVersion(), cOptionsObjectConverters) ==
        Chain::Unconvertible)
        obj_free(handle);
    return nullptr;
}

void BLM_ObjectsVersions_RegisterConverters(void)
{
    obj_set_vers_callbacks(BLM_OBJ_TYPE_USER, BLM_ObjectsVersions_UserVersion,
                           BLM_ObjectsVersions_ConvertUser);
    obj_set_vers_callbacks(BLM_OBJ_TYPE_SETTINGS, BLM_ObjectsVersions_SettingsVersion,
                           BLM_ObjectsVersions_ConvertSettings);
}
}
