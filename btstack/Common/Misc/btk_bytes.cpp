/*
 * Compares and converts short byte runs, reads text without ending inside a UTF-8 sequence, and
 * runs a 64-bit shift-register generator. The generator's state is one process-wide number:
 * seeding reads it from a file or the clock, advances it and stores it back, while later draws
 * advance it in memory only. Azurn_Rand_Init must run before the first draw, because a state of 0
 * stays 0.
 */
#include "btk_bytes.h"

#include "azurn_assert.h"
#include "azurn_fs.h"
#include "blm_fmgt.h"
#include "ozl/sup_time.h"

#include <string.h>
#include <unistd.h>

namespace
{

uint64_t rand_state;

// count must be even, as bytes are read in pairs.
bool halves_zero(const uint8_t *bytes, size_t count)
{
    for (size_t i = 0; i < count; i += 2)
        if (bytes[i] != 0 || bytes[i + 1] != 0)
            return false;
    return true;
}

// Makes 64 single steps, each shifting right and folding a 1 that falls out into the top four
// bits. State 1 becomes 0xF000000000000000 after the first step.
uint64_t draw(uint64_t state)
{
    for (int i = 0; i < 64; ++i) {
        const bool low = (state & 1u) != 0;
        state >>= 1;
        if (low)
            state ^= 0xF0000000ull << 32;
    }
    return state;
}

// Continuation bytes a UTF-8 lead byte announces; -1 for a byte that leads nothing.
int announced(uint8_t lead)
{
    if ((lead & 0xE0u) == 0xC0u)
        return 1;
    if ((lead & 0xF0u) == 0xE0u)
        return 2;
    if ((lead & 0xF8u) == 0xF0u)
        return 3;
    if ((lead & 0xFCu) == 0xF8u)
        return 4;
    if ((lead & 0xFEu) == 0xFCu)
        return 5;
    return -1;
}

// The stored state, or the clock when there is none to read.
uint64_t read_seed(FILE *file)
{
    uint8_t bytes[8];
    // A file shorter than 8 bytes, such as one just created, counts as no state.
    if (file == nullptr || fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
        return static_cast<uint64_t>(sup_time_usec());
    uint64_t seed = 0;
    for (int i = 7; i >= 0; --i)
        seed = (seed << 8) | bytes[i];
    return seed;
}

void write_state(FILE *file, uint64_t state)
{
    uint8_t bytes[8];
    for (uint8_t &b : bytes) {
        b = static_cast<uint8_t>(state);
        state >>= 8;
    }
    // The read moved the position, and C asks for repositioning between reading and writing one
    // stream.
    rewind(file);
    fwrite(bytes, 1, sizeof bytes, file);
    BLM_FMGT_SyncCloseFile(file);
}

} // namespace

extern "C" {

int BtK_CompareBDAdd(const uint8_t *a, const uint8_t *b)
{
    return a != nullptr && b != nullptr && memcmp(a, b, 6) == 0 ? 1 : 0;
}

int BtK_CompareBDAddToNull(const uint8_t *address)
{
    return halves_zero(address, 6) ? 1 : 0;
}

int BtK_CompareLinkkeyToNull(const uint8_t *key)
{
    return halves_zero(key, 16) ? 1 : 0;
}

uint64_t BtK_Big_Endian_To_Value(const uint8_t *bytes, int32_t count)
{
    if (!AZURN_CHECK(bytes != nullptr, "buffer != NULL"))
        return 0;
    uint64_t value = 0;
    for (int32_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

void BtK_Value_To_Big_Endian(uint64_t value, uint8_t *bytes, int32_t count)
{
    if (!AZURN_CHECK(bytes != nullptr, "buffer != NULL"))
        return;
    for (int32_t i = count - 1; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

size_t Azurn_Utf8fread(void *buffer, size_t size, FILE *stream)
{
    if (buffer == nullptr || stream == nullptr || size < 6)
        return 0;
    auto *bytes = static_cast<uint8_t *>(buffer);
    // Five bytes are held back because the longest sequence announced() knows has five
    // continuation bytes.
    const size_t wanted = size - 5;
    const size_t count = fread(bytes, 1, wanted, stream);
    // After a short read there is nothing left to complete with. As wanted is at least 1, this
    // test also catches a count of 0 before count - 1 is used.
    if (count < wanted || bytes[count - 1] < 0x80u)
        return count;
    size_t lead = count - 1;
    int present = 0;
    while ((bytes[lead] & 0xC0u) == 0x80u) {
        if (lead == 0)
            return count;
        --lead;
        ++present;
    }
    const int needed = announced(bytes[lead]);
    // Covers complete sequences and the -1 of a byte that leads nothing. With size 10 and E2 as
    // the fifth byte, needed is 2 and present 0, so two more bytes are read.
    if (needed <= present)
        return count;
    return count + fread(bytes + count, 1, static_cast<size_t>(needed - present), stream);
}

void Azurn_Rand_Init(void)
{
    if (rand_state != 0)
        return;
    char path[AZURN_MAX_PATH_SIZE];
    FILE *file = nullptr;
    if (BLM_FMGT_makeAzurnPath(path, sizeof path, BLM_FMGT_TYPE_RWFS, "rand.bin") != nullptr) {
        file = azurn_fs_fopen(path, "r+b");
        if (file == nullptr)
            file = azurn_fs_fopen(path, "w+b");
    }
    // Without a seed file the clock seeds, so that draws are never stuck at 0.
    const uint64_t state = draw(read_seed(file));
    if (file != nullptr)
        write_state(file, state);
    rand_state = state;
}

uint32_t Azurn_Rand(void)
{
    rand_state = draw(rand_state);
    return static_cast<uint32_t>(rand_state);
}

uint64_t Azurn_Rand_State(void)
{
    return rand_state;
}
}
