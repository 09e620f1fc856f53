/*
 * Checks how the HAL's plain records are copied, set up and torn down, and how its message
 * callback is replaced. The tests build their records by hand and call one HAL function on them,
 * so no acquisition cycle runs here. Pointers are compared by address rather than by content,
 * because what matters is which record owns the memory behind them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "hal_context.h"
#include "hal_message.h"
#include "tests/hal_test_env.h"

namespace
{

TEST(SampleCopy, TheCopysSamplePointersPointIntoTheCopy)
{
    // Both records start zeroed, so the sample pointers checked in dst can only have been set by
    // the copy.
    auto *src = static_cast<HAL_acquisition_t *>(calloc(1, sizeof(HAL_acquisition_t)));
    auto *dst = static_cast<HAL_acquisition_t *>(calloc(1, sizeof(HAL_acquisition_t)));
    // Each pointer refers to an array inside its own record. A plain byte copy would leave dst
    // pointing into src, which dangles once src is freed.
    src->gyro_samples = &src->gyro_fifo;
    src->acc_samples = &src->acc_fifo_spare;
    src->gyro_fifo[2][1] = 1.5f;
    src->number_HAL_read_call = 7;
    HAL_acquisition_copy(dst, src);
    EXPECT_EQ(dst->number_HAL_read_call, 7);
    EXPECT_EQ(dst->gyro_samples, &dst->gyro_fifo);
    EXPECT_EQ(dst->acc_samples, &dst->acc_fifo_spare);
    EXPECT_EQ((*dst->gyro_samples)[2][1], 1.5f);
    free(src);
    free(dst);
}

struct Received {
    void *context = nullptr;
    int32_t id = 0;
    int calls = 0;
};

TEST(MessageCallback, NothingHappensBeforeACallbackIsSetAndTheLastOneWins)
{
    HAL_call_message_callback(HAL_MSG_VBUS_PRESENT, nullptr, 0);
    Received first, second;
    // The lambda captures nothing, so the record to update has to arrive through ctx; that also
    // shows which registration was used.
    auto record = [](void *ctx, int32_t id, void *, uint32_t) {
        auto *r = static_cast<Received *>(ctx);
        r->context = ctx;
        r->id = id;
        r->calls++;
    };
    HAL_set_message_callback(&first, record);
    HAL_set_message_callback(&second, record);
    HAL_call_message_callback(HAL_MSG_VBUS_ABSENT, nullptr, 0);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.id, HAL_MSG_VBUS_ABSENT);
    EXPECT_EQ(second.context, &second);
}

TEST(HalObject, StructInitZeroesEverySlotAndKeepsTheFrequency)
{
    hal_test::platform();
    auto *hal = static_cast<HAL_context_t *>(malloc(sizeof(HAL_context_t)));
    // A non-zero fill, so that each zero checked below must have been written by HAL_struct_init.
    memset(hal, 0xA5, sizeof(*hal));
    HAL_struct_init(hal, 200);
    EXPECT_EQ(hal->acquisition_frequency, 200u);
    EXPECT_EQ(hal->motor_present, 0);
    EXPECT_EQ(hal->vbat_present, 0);
    EXPECT_EQ(hal->leds_present, 0);
    EXPECT_EQ(hal->HAL_command.headlights.present, 0);
    EXPECT_EQ(hal->global_eventloop, nullptr);
    EXPECT_EQ(hal->HAL_command.command.type, 0);
    free(hal);
}

TEST(HalObject, MotorFreeReleasesTheDriversBuffersAndCallsItsFreeOperation)
{
    HAL_context_t hal{};
    // Static, so that the lambda below can count in it without a capture.
    static int freed = 0;
    hal.HAL_command.command.speeds = static_cast<uint16_t *>(calloc(4, sizeof(uint16_t)));
    hal.HAL_motor.device = malloc(16);
    hal.HAL_motor.HAL_motor_lut = static_cast<uint16_t *>(calloc(4, sizeof(uint16_t)));
    hal.HAL_motor.free = [](HAL_motor_t *) { freed++; };
    HAL_motor_free(&hal);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(hal.HAL_command.command.speeds, nullptr);
    EXPECT_EQ(hal.HAL_motor.device, nullptr);
    EXPECT_EQ(hal.HAL_motor.HAL_motor_lut, nullptr);
}

} // namespace
