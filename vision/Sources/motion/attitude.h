#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Per-frame attitude record, filled by the caller for every camera frame.
typedef struct AttitudeEntry {
    float angles[3];      // pitch, roll, yaw of the drone at the frame (radians)
    float increments[3];  // rotation since the previous frame about pitch, roll, yaw (radians)
    int32_t heightMm;     // camera height above the floor
    uint32_t timestampMs; // capture time of the frame
} AttitudeEntry;

// Ring of attitude records read by age: 0 is the newest, 1 the one before, ...
// The entry of age k is entries[(current + k) mod count]; the newest index moves backwards.
typedef struct AttitudeArray {
    AttitudeEntry *entries;
    int32_t current;
    int32_t count;
} AttitudeArray;

// A ring of n zeroed entries with current = n - 1; NULL when n is 0.
AttitudeArray *VIS2_Attitude_InitArray(uint32_t n);
// Frees the entries and the ring. Returns 0.
int32_t VIS2_Attitude_ReleaseArray(AttitudeArray *ring);
// Steps the ring; returns the entry that became the newest, for the caller to fill.
AttitudeEntry *VIS2_Attitude_MoveIndex(AttitudeArray *ring);
// The entry of age k (ages wrap modulo count); NULL for a NULL ring.
AttitudeEntry *VIS2_Attitude_GetAttitude(const AttitudeArray *ring, int32_t age);

#ifdef __cplusplus
}
#endif
