/*
 * Tests the V4L2 device functions without the server thread, against a simulated camera. The
 * fixture pairs a FakeV4l2, which produces frames, injects ioctl failures and counts queue
 * requests, with one device record that the tests open, configure and stream from. Checks compare
 * the record's bookkeeping (refcount, queued, nb_queued) with what the fake driver saw, so a
 * mismatch between the two shows up.
 */
#include "Sources/V4L2/hal_v4l2_utils.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

#include "tests/camera_under_test.h"
#include "fake_v4l2.h"
#include "tests/hal_test_env.h"

namespace
{

using sim_devices::FakeV4l2;

using hal_test::frame_number;
constexpr const char *camera = hal_test::camera_path;
constexpr uint32_t marker = hal_test::camera_snapshot_marker;

class V4l2Capture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        hal_test::describe_camera(dev);
        dev.fps = 30;
    }
    // Buffers go before the descriptor. The null checks cover tests whose open failed and left
    // nothing to close.
    void TearDown() override
    {
        if (dev.buffers != nullptr)
            HAL_v4l2_utils_cleanup_buffer(&dev);
        if (dev.video_fd != nullptr)
            HAL_v4l2_utils_close_device(&dev);
    }
    // A failed ASSERT leaves this helper but not the calling test, which goes on.
    void open_and_config(uint32_t count)
    {
        ASSERT_EQ(HAL_v4l2_utils_open_device(&dev, camera), 0);
        ASSERT_EQ(HAL_v4l2_utils_config_buffers(&dev, count, nullptr), 0);
    }
    // Capturing into count buffers, one frame arrived and taken: its index.
    int32_t one_frame(uint32_t count)
    {
        open_and_config(count);
        // EXPECT rather than ASSERT, because the fatal gtest macros need a function that returns
        // void.
        EXPECT_EQ(HAL_v4l2_utils_start_capture(&dev), 0);
        fake.produce(1);
        int32_t index = -1;
        EXPECT_EQ(HAL_v4l2_utils_dequeue_buffer(&dev, &index), 0);
        return index;
    }

    FakeV4l2 fake{camera, marker};
    HAL_v4l2_utils_device_t dev{};
};

TEST_F(V4l2Capture, OpenSetsFormatRateAndQueuesGrantedBuffers)
{
    // The driver grants 12 of the 16 requested; the record has to follow the granted number.
    fake.set_max_buffers(12);
    open_and_config(16);
    v4l2_format f = fake.format(FakeV4l2::main_stream);
    EXPECT_EQ(f.fmt.pix.width, 160u);
    EXPECT_EQ(f.fmt.pix.height, 120u);
    EXPECT_EQ(f.fmt.pix.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(f.fmt.pix.field, static_cast<uint32_t>(V4L2_FIELD_NONE));
    EXPECT_EQ(fake.parm().parm.capture.timeperframe.numerator, 1u);
    EXPECT_EQ(fake.parm().parm.capture.timeperframe.denominator, 30u);
    EXPECT_TRUE(hal_test::logged("libHAL", "warning, get 12 buffers instead of 16"));
    EXPECT_EQ(dev.nb_buffers, 12u);
    EXPECT_EQ(dev.nb_queued, 12);
    EXPECT_EQ(fake.held(FakeV4l2::main_stream), 12u);
    // YUYV takes two bytes per pixel: 160 * 120 * 2 = 38400.
    EXPECT_EQ(dev.image_size, 160u * 120u * 2u);
    EXPECT_EQ(dev.video_fd->refcount, 1);
    EXPECT_STREQ(dev.video_fd->name, camera);
}

TEST_F(V4l2Capture, DirectUseDequeuesAndQueuesBack)
{
    const int32_t index = one_frame(4);
    ASSERT_EQ(index, 0);
    EXPECT_EQ(frame_number(dev, index), 1u);
    EXPECT_EQ(dev.buffers[0].refcount, 1u);
    EXPECT_FALSE(dev.buffers[0].queued);
    EXPECT_EQ(dev.buffers[0].timestamp.sec, 1u);
    EXPECT_EQ(dev.bytesused, dev.image_size);
    // One of the four buffers is out with the caller.
    EXPECT_EQ(dev.nb_queued, 3);

    EXPECT_EQ(HAL_v4l2_utils_queue_buffer(&dev, index), 0);
    // The second release finds no reference left and is refused before the driver, so the request
    // count below stays at 2.
    EXPECT_EQ(HAL_v4l2_utils_queue_buffer(&dev, index), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "error, buffer 0 has probably been released earlier"));
    EXPECT_EQ(fake.queue_requests(FakeV4l2::main_stream, 0), 2) << "configured, then once more";
    EXPECT_EQ(dev.nb_queued, 4);

    // The first index past the end: four buffers are numbered 0 to 3.
    EXPECT_EQ(HAL_v4l2_utils_queue_buffer(&dev, 4), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "error, invalid index (4 >= 4)"));
    EXPECT_EQ(HAL_v4l2_utils_stop_capture(&dev), 0);
    EXPECT_FALSE(fake.streaming());
}

TEST_F(V4l2Capture, AFreeBufferIsNotReleasedAgain)
{
    const int32_t index = one_frame(2);
    ASSERT_EQ(index, 0);
    // The driver refuses it back: the buffer is then neither held nor queued.
    fake.fail_with(VIDIOC_QBUF, EIO);
    EXPECT_EQ(HAL_v4l2_utils_queue_buffer(&dev, index), -1);
    // An error of 0 lifts the injected failure, so the refusal tested below comes from the
    // bookkeeping and not from the driver.
    fake.fail_with(VIDIOC_QBUF, 0);
    ASSERT_EQ(dev.buffers[index].refcount, 0u);
    ASSERT_FALSE(dev.buffers[index].queued);
    ASSERT_EQ(HAL_v4l2_utils_find_free_buffer(&dev), index);
    const int requests = fake.queue_requests(FakeV4l2::main_stream, static_cast<uint32_t>(index));

    EXPECT_EQ(HAL_v4l2_utils_queue_buffer(&dev, index), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "error, buffer 0 has probably been released earlier"));
    EXPECT_EQ(fake.queue_requests(FakeV4l2::main_stream, static_cast<uint32_t>(index)), requests)
        << "nothing reaches the driver";
    EXPECT_EQ(dev.buffers[index].refcount, 0u);
    // Of two buffers, one was dequeued and could not be queued back.
    EXPECT_EQ(dev.nb_queued, 1);
    EXPECT_EQ(HAL_v4l2_utils_find_free_buffer(&dev), index) << "still free";
}

TEST_F(V4l2Capture, WithoutAFrameTheDequeueTimesOut)
{
    open_and_config(2);
    ASSERT_EQ(HAL_v4l2_utils_start_capture(&dev), 0);
    // Any value other than -1 would do: it proves that the timed-out dequeue overwrites the index.
    int32_t index = 7;
    EXPECT_EQ(HAL_v4l2_utils_dequeue_buffer(&dev, &index), -1);
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "V4L select timeout ('/dev/vertical_camera')"));
}

TEST_F(V4l2Capture, LockedBuffersStartHeldAndUnqueued)
{
    // Has to be set before the buffers are configured, since that is when they would be queued.
    // Each then starts with a reference, so none counts as free.
    dev.lock_buffers = 1;
    open_and_config(3);
    EXPECT_EQ(dev.nb_queued, 0);
    EXPECT_EQ(fake.held(FakeV4l2::main_stream), 0u);
    EXPECT_EQ(dev.buffers[2].refcount, 1u);
    EXPECT_EQ(HAL_v4l2_utils_find_free_buffer(&dev), -1);
}

TEST_F(V4l2Capture, AFailedFormatLeavesTheDeviceClosed)
{
    fake.fail_with(VIDIOC_S_FMT, EINVAL);
    EXPECT_EQ(HAL_v4l2_utils_open_device(&dev, camera), -1);
    // The null descriptor is also what keeps TearDown from closing the device.
    EXPECT_EQ(dev.video_fd, nullptr);
    EXPECT_TRUE(hal_test::logged("libHAL", "VIDIOC_S_FMT: "));
}

TEST_F(V4l2Capture, CloseCountsOpensAndRefusesAnInvalidDevice)
{
    open_and_config(2);
    // Imitates a second user of the open device. The first close just lowers the count to 1 and
    // keeps the descriptor; TearDown does the real close.
    dev.video_fd->refcount = 2;
    EXPECT_EQ(HAL_v4l2_utils_close_device(&dev), 0);
    ASSERT_NE(dev.video_fd, nullptr);
    // Zero-initialised, so its refcount says that nobody has it open.
    HAL_v4l2_utils_fd_t closed{};
    HAL_v4l2_utils_device_t other{};
    other.video_fd = &closed;
    EXPECT_EQ(HAL_v4l2_utils_close_device(&other), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "error, invalid device"));
}

} // namespace
