// Reading records through their directory: every entry is checked against its store before use.
#include "azurn_assert.h"
#include "bt_sdp_db.h"
#include "bt_sdp_store.h"

extern "C" {

// Nothing here checks capacity: the caller must have room for 8 + count words at info + *words.
uint16_t BtS_AppendDirectoryEntry(uint16_t *info, uint16_t *words, uint16_t previous,
                                  uint32_t handle, uint16_t offset, uint16_t size,
                                  const uint16_t *attributeOffsets, uint16_t count)
{
    const uint16_t entry = *words;
    uint16_t *e = info + entry;
    // The handle takes one word per byte, most significant first: 0x0B501E7E is stored as 0x0B,
    // 0x50, 0x1E, 0x7E.
    for (uint32_t i = 0; i < 4; ++i)
        e[i] = static_cast<uint16_t>((handle >> (24 - 8 * i)) & 0xFF);
    e[4] = offset;
    e[5] = size;
    // MAX_UINT16 marks the end of the chain until a later append overwrites it with its own
    // offset.
    e[6] = MAX_UINT16;
    e[7] = count;
    for (uint16_t k = 0; k < count; ++k)
        e[8 + k] = attributeOffsets[k];
    if (previous != MAX_UINT16)
        info[previous + 6] = entry;
    *words = static_cast<uint16_t>(entry + BTS_DIRECTORY_ENTRY_WORDS + count);
    return entry;
}

// The filled record points into the store, so it holds only while the store's words and bytes stay
// in place. Its fields count only when the result is 1, since the offsets are checked after they
// are set.
uint32_t BtS_GetRecord(const BtS_StoreView *store, uint16_t entry, BtS_Record *r)
{
    if (!AZURN_CHECK(entry != MAX_UINT16, "InfoOffset != MAX_UINT16"))
        return 0;
    const uint16_t *e = store->info + entry;
    const bool header = static_cast<uint32_t>(entry) + BTS_DIRECTORY_ENTRY_WORDS <= store->infoUsed;
    // The header test comes first, so e[7], e[4] and e[5] are read only from used words. The sums
    // are 32 bits wide and cannot wrap at 65536.
    if (!AZURN_CHECK(header &&
                         static_cast<uint32_t>(entry) + BTS_DIRECTORY_ENTRY_WORDS + e[7] <=
                             store->infoUsed &&
                         static_cast<uint32_t>(e[4]) + e[5] <= store->bytesUsed,
                     "record entry inside its store"))
        return 0;
    r->handle = static_cast<uint32_t>(e[0] << 24 | e[1] << 16 | e[2] << 8 | e[3]);
    r->data = store->bytes + e[4];
    r->size = e[5];
    r->count = e[7];
    r->offsets = e + BTS_DIRECTORY_ENTRY_WORDS;
    r->next = e[6];
    r->entry = entry;
    // Offsets must rise strictly and stay below the size, because BtS_GetAttribute takes the next
    // offset as the end of a pair.
    for (uint16_t k = 0; k < r->count; ++k)
        if (!AZURN_CHECK(r->offsets[k] < r->size && (k == 0 || r->offsets[k] > r->offsets[k - 1]),
                         "attribute offset inside its record"))
            return 0;
    return 1;
}

// *entry is the cursor: start it at 0. After the last record it becomes MAX_UINT16, which makes
// the next call give 0.
uint32_t BtS_NextRecord(const BtS_StoreView *store, uint16_t *entry, BtS_Record *record)
{
    const uint16_t at = *entry;
    if (at == MAX_UINT16 || at >= store->infoUsed || BtS_GetRecord(store, at, record) == 0)
        return 0;
    // Entries are chained forward; a link back ends the walk.
    *entry = record->next != MAX_UINT16 && record->next <= at ? MAX_UINT16 : record->next;
    return 1;
}

uint16_t BtS_GetInfoOffset(const BtS_StoreView *store, uint32_t handle)
{
    uint16_t e = 0;
    // The cursor has already moved on when a handle matches, hence r.entry and not e.
    for (BtS_Record r; BtS_NextRecord(store, &e, &r) != 0;)
        if (r.handle == handle)
            return r.entry;
    return MAX_UINT16;
}

uint32_t BtS_GetAttribute(const BtS_Record *r, uint16_t k, uint16_t *id, const uint8_t **pair,
                          uint16_t *pairLength, BtS_Element *value)
{
    if (k >= r->count)
        return 0;
    const uint16_t start = r->offsets[k];
    // With offsets 2 and 10 in a record of 20 bytes, the pairs span bytes 2 to 9 and 10 to 19.
    const uint16_t end = k + 1 < r->count ? r->offsets[k + 1] : r->size;
    const uint8_t *p = r->data + start, *stop = r->data + end;
    BtS_Element key;
    if (BtS_ReadElement(p, stop, &key) == 0 || key.header != BTS_HDR_UINT16)
        return 0;
    // The id element is a header byte and two value bytes, so the value starts at p + 3.
    if (BtS_ReadElement(p + 3, stop, value) == 0)
        return 0;
    *id = static_cast<uint16_t>(BtS_ElementValue(&key));
    *pair = p;
    *pairLength = static_cast<uint16_t>(end - start);
    return 1;
}

uint32_t BtS_FindAttribute(const BtS_Record *r, uint16_t id, BtS_Element *value)
{
    uint16_t found, length;
    const uint8_t *pair;
    for (uint16_t k = 0; k < r->count; ++k)
        if (BtS_GetAttribute(r, k, &found, &pair, &length, value) != 0 && found == id)
            return 1;
    return 0;
}
}
