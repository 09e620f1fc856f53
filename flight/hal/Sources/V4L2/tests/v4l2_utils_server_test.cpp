/*
 * Tests the delegate server with its real thread against a simulated camera. The fixture starts a
 * server with one registered client; tests make the fake produce frames, then take and release
 * them as a client would. Since the server publishes on its own thread, tests synchronise through
 * getFrame, by polling the sequence, or by polling the log. Snapshot tests add a second device
 * record that owns the buffers of the snapshot stream, while requests still go through the main
 * record.
 */
#include "Sources/V4L2/hal_v4l2_utils.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/camera_under_test.h"
#include "fake_v4l2.h"
#include "tests/hal_test_env.h"

namespace
{

using sim_devices::FakeV4l2;
using namespace std::chrono_literals;

using hal_test::frame_number;
constexpr const char *server_camera = hal_test::camera_path;
constexpr uint32_t server_marker = hal_test::camera_snapshot_marker;

class FrameServer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        hal_test::describe_camera(dev);
    }
    // The server is stopped first because its thread uses the buffers and the descriptor. This is
    // harmless for a test that has already stopped it, as the FIFO is then null.
    void TearDown() override
    {
        HAL_v4l2_utils_stop_capture(&dev);
        if (dev.buffers != nullptr)
            HAL_v4l2_utils_cleanup_buffer(&dev);
        if (dev.video_fd != nullptr)
            HAL_v4l2_utils_close_device(&dev);
    }
    void start(uint32_t buffers, uint32_t fifo = 0)
    {
        ASSERT_EQ(HAL_v4l2_utils_open_device(&dev, server_camera), 0);
        ASSERT_EQ(HAL_v4l2_utils_config_buffers(&dev, buffers, nullptr), 0);
        // Set before HAL_v4l2_utils_enableDelegate, which sizes the FIFO from it; the default 0
        // gives a single entry.
        dev.frameFIFOlength = fifo;
        ASSERT_EQ(HAL_v4l2_utils_enableDelegate(&dev, 1), 0);
        ASSERT_EQ(HAL_v4l2_utils_start_capture(&dev), 0);
        ASSERT_EQ(HAL_v4l2_utils_delegate_start(&client, &dev, nullptr, nullptr), 0);
    }
    // Polls for at least 400 * 2 ms = 800 ms before failing. The mutex is taken for each read
    // because the server changes sequence under it.
    void wait_sequence(int32_t n)
    {
        for (int i = 0; i < 400; i++) {
            sup_mutex_lock(&dev.mutex);
            int32_t seq = dev.sequence;
            sup_mutex_unlock(&dev.mutex);
            if (seq >= n)
                return;
            std::this_thread::sleep_for(2ms);
        }
        FAIL() << "sequence never reached " << n;
    }
    // A frame arrives and the server has published it.
    int take_next()
    {
        fake.produce(1);
        // Works whichever thread is first: getFrame waits if the frame is not yet published and
        // otherwise finds it in the FIFO.
        return HAL_v4l2_utils_delegate_getFrame(&client);
    }
    // The photo path: a second record on the snapshot stream of the same device.
    void configure_snapshots(HAL_v4l2_utils_device_t &copy)
    {
        // The copy uses the same open device, but its own format and its own three buffers.
        // Indexes returned for snapshots therefore refer to copy.buffers, not dev.buffers.
        HAL_v4l2_utils_copy_device(&copy, &dev);
        copy.width = 640;
        copy.height = 480;
        copy.pixelformat = V4L2_PIX_FMT_MJPEG;
        copy.flags = server_marker;
        ASSERT_EQ(HAL_v4l2_utils_set_format(&copy), 0);
        ASSERT_EQ(HAL_v4l2_utils_config_buffers(&copy, 3, nullptr), 0);
        dev.snapshot_flags = server_marker;
    }

    FakeV4l2 fake{server_camera, server_marker};
    HAL_v4l2_utils_device_t dev{};
    HAL_v4l2_utils_delegate_client_t client{};
};

TEST_F(FrameServer, FifoLengthAndThreadName)
{
    struct Case {
        uint32_t requested, size;
    } cases[] = {{0, 1}, {1, 1}, {4, 4}};
    ASSERT_EQ(HAL_v4l2_utils_open_device(&dev, server_camera), 0);
    ASSERT_EQ(HAL_v4l2_utils_config_buffers(&dev, 4, nullptr), 0);
    for (const auto &c : cases) {
        dev.frameFIFOlength = c.requested;
        ASSERT_EQ(HAL_v4l2_utils_enableDelegate(&dev, 1), 0);
        EXPECT_EQ(dev.fifo_size, c.size);
        for (uint32_t i = 0; i < dev.fifo_size; i++) {
            EXPECT_EQ(dev.server_buffer_fifo[i].index, -1);
            EXPECT_EQ(dev.server_buffer_fifo[i].sequence, 0);
        }
        EXPECT_STREQ(dev.thread_name, "v4l:/dev/vertical_camera");
        // The thread was created but not resumed, so this covers the path where stop has to let it
        // run to its end. It also frees the FIFO for the next case.
        EXPECT_EQ(HAL_v4l2_utils_stop_capture(&dev), 0) << "never started";
        EXPECT_EQ(dev.server_buffer_fifo, nullptr);
    }
}

TEST_F(FrameServer, ASlowClientGetsTheNewestFrameNeverAnOlderOne)
{
    start(8);
    int first = take_next();
    ASSERT_GE(first, 0);
    EXPECT_EQ(frame_number(dev, first), 1u);
    // With a FIFO of one entry, frames 2 and 3 are overwritten before the client asks again, so
    // the next one it gets is frame 4.
    fake.produce(3);
    wait_sequence(4);
    int newest = HAL_v4l2_utils_delegate_getFrame(&client);
    ASSERT_GE(newest, 0);
    EXPECT_EQ(frame_number(dev, newest), 4u);
    EXPECT_EQ(client.last_sequence, 4);
    // Both first and newest are still held; taking a new frame does not release the old one.
    EXPECT_EQ(client.nb_locked, 2);
    EXPECT_EQ(HAL_v4l2_utils_delegate_releaseFrame(&client, first), 0);
    EXPECT_EQ(HAL_v4l2_utils_delegate_releaseFrame(&client, newest), 0);
    EXPECT_EQ(HAL_v4l2_utils_delegate_stop(&client), 0);
}

TEST_F(FrameServer, AFailedDequeueWakesTheWaitingClientWithNoFrame)
{
    start(8);
    fake.fail_with(VIDIOC_DQBUF, EIO);
    fake.produce(1);
    // The server pauses 1000 ms before it publishes the failure, so this call blocks for about
    // that long.
    EXPECT_EQ(HAL_v4l2_utils_delegate_getFrame(&client), -1);
    wait_sequence(1);
    // The empty entry counts as seen, so the client will not get the same failure twice.
    EXPECT_EQ(client.last_sequence, 1);
    EXPECT_EQ(client.nb_locked, 0);
    EXPECT_TRUE(hal_test::logged("libHAL", "server error, failed to get a new frame"));
    // Lifts the failure so that the server can work normally until TearDown stops it.
    fake.fail_with(0, 0);
}

TEST_F(FrameServer, ADoubleReleaseIsRefusedAndQueuesOnce)
{
    start(8);
    int index = take_next();
    ASSERT_GE(index, 0);
    // The FIFO and the client each hold a reference on the first frame. The second frame pushes it
    // out of the FIFO, which leaves the client's reference as the last, so the release below is
    // the one that reaches the driver.
    fake.produce(1);
    wait_sequence(2); // the FIFO let go of it
    int before = fake.queue_requests(FakeV4l2::main_stream, index);
    EXPECT_EQ(HAL_v4l2_utils_delegate_releaseFrame(&client, index), 0);
    EXPECT_EQ(HAL_v4l2_utils_delegate_releaseFrame(&client, index), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "client error, failed to release frame #"));
    EXPECT_EQ(fake.queue_requests(FakeV4l2::main_stream, index), before + 1);
    client.nb_locked = 0;
}

TEST_F(FrameServer, AClientHoldingAFrameCannotStop)
{
    start(8);
    int index = take_next();
    ASSERT_GE(index, 0);
    EXPECT_EQ(HAL_v4l2_utils_delegate_stop(&client), -1);
    EXPECT_TRUE(hal_test::logged(
        "libHAL", "error, cannot stop client, there are still 1 buffer(s) locked by client"));
    EXPECT_EQ(dev.nb_clients, 1u);
    // Refused as already registered, and the client's lock count survives, so the release and the
    // stop after it still work.
    EXPECT_EQ(HAL_v4l2_utils_delegate_start(&client, &dev, nullptr, nullptr), -1);
    EXPECT_EQ(HAL_v4l2_utils_delegate_releaseFrame(&client, index), 0);
    EXPECT_EQ(HAL_v4l2_utils_delegate_stop(&client), 0);
    EXPECT_EQ(dev.nb_clients, 0u);
}

TEST_F(FrameServer, HeldFramesMakeTheCameraRunLow)
{
    start(4);
    std::vector<int> held;
    // Trace with four buffers and a one-entry FIFO: frame 1 leaves 3 queued, which is enough.
    // Frame 2 leaves 2 and frame 3 leaves 1, because the client still holds what the FIFO lets go,
    // so two warnings come.
    for (int i = 0; i < 3; i++)
        held.push_back(take_next());
    // The server logs after it has published the frame.
    for (int i = 0; i < 400 && hal_test::count_logged("libHAL", "running low of buffers") < 2; i++)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(hal_test::logged("libHAL", "camera device is running low of buffers (2)"));
    EXPECT_TRUE(hal_test::logged("libHAL", "camera device is running low of buffers (1)"));
    for (int index : held)
        EXPECT_EQ(HAL_v4l2_utils_delegate_releaseFrame(&client, index), 0);
    // The releases put frames 1 and 2 back, making 3 queued; frame 3 is still in the FIFO. Frame 4
    // takes one and pushes frame 3 out, so the count is 3 again and no warning follows.
    int last = take_next();
    EXPECT_EQ(HAL_v4l2_utils_delegate_releaseFrame(&client, last), 0);
    fake.produce(1);
    wait_sequence(5);
    // Gives a wrong warning time to appear, since the server logs after publishing.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(hal_test::count_logged("libHAL", "running low of buffers"), 2)
        << "no warning once the frames are back";
}

TEST_F(FrameServer, SnapshotRequestServeAndRelease)
{
    start(8);
    HAL_v4l2_utils_device_t copy{};
    configure_snapshots(copy);
    HAL_v4l2_utils_delegate_client_t photo{};
    ASSERT_EQ(HAL_v4l2_utils_delegate_start(&photo, &dev, nullptr, nullptr), 0);

    int index = HAL_v4l2_utils_delegate_getSnapshotFrame(&photo);
    ASSERT_GE(index, 0);
    EXPECT_TRUE(hal_test::logged("libHAL", "Receive a snapshot : index="));
    uint32_t number;
    // Read through the copy, whose buffers back the snapshot stream.
    std::memcpy(&number, copy.buffers[index].data, sizeof number);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(dev.snapshot_size, 1001u);
    // Three snapshot buffers, one of them out with the client.
    EXPECT_EQ(fake.held(FakeV4l2::snapshot_stream), 2u);
    EXPECT_EQ(dev.nb_queued, 8) << "video bookkeeping untouched";

    EXPECT_EQ(HAL_v4l2_utils_delegate_releaseSnapshotFrame(&photo, index), 0);
    EXPECT_EQ(dev.snapshot_index, -1);
    EXPECT_EQ(fake.held(FakeV4l2::snapshot_stream), 3u);
    // The buffer is already back with the driver, so a second release is refused.
    EXPECT_EQ(HAL_v4l2_utils_delegate_releaseSnapshotFrame(&photo, index), -1);

    EXPECT_EQ(HAL_v4l2_utils_delegate_stop(&photo), 0);
    EXPECT_EQ(HAL_v4l2_utils_cleanup_buffer(&copy), 0);
    EXPECT_EQ(dev.nb_clients, 1u) << "the copy's cleanup leaves the running record's clients";
    EXPECT_EQ(dev.video_fd->refcount, 1);
}

TEST_F(FrameServer, SnapshotWaitEndsOnTimeOutAndOnAStoppedServer)
{
    start(8);
    HAL_v4l2_utils_device_t copy{};
    configure_snapshots(copy);
    // The fake withholds the snapshot, so the client reaches its deadline while the server is
    // still trying to get one.
    fake.hold_snapshots(true);
    auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(HAL_v4l2_utils_delegate_getSnapshotFrame(&client), -1);
    // The deadline is a whole millisecond of the platform's clock, so the wait may end up to
    // 1 ms short of its length.
    EXPECT_GE(std::chrono::steady_clock::now() - begun,
              std::chrono::milliseconds(HAL_V4L2_UTILS_SNAPSHOT_WAIT_MS - 1));
    EXPECT_TRUE(hal_test::logged("libHAL", "error, snapshot request not served"));
    fake.hold_snapshots(false);
    // Once let go, the snapshot finds its request withdrawn and the server queues it back itself.
    // Polls for up to about one second.
    for (int i = 0; i < 200 && fake.held(FakeV4l2::snapshot_stream) != 3u; i++)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(fake.held(FakeV4l2::snapshot_stream), 3u) << "the late snapshot went back";

    EXPECT_EQ(HAL_v4l2_utils_delegate_stop(&client), 0);
    // Clears the flag by hand instead of calling stop, which would destroy the mutex that the next
    // call locks.
    __atomic_store_n(&dev.server_running, 0, __ATOMIC_RELEASE);
    EXPECT_EQ(HAL_v4l2_utils_delegate_getSnapshotFrame(&client), -1);
    EXPECT_TRUE(hal_test::logged("libHAL", "while the server is stopped"));
    HAL_v4l2_utils_cleanup_buffer(&copy);
}

TEST_F(FrameServer, FramesKeepFlowingWhileSnapshotsAreTaken)
{
    start(16);
    HAL_v4l2_utils_device_t copy{};
    configure_snapshots(copy);
    HAL_v4l2_utils_delegate_client_t photo{};
    ASSERT_EQ(HAL_v4l2_utils_delegate_start(&photo, &dev, nullptr, nullptr), 0);
    fake.run_clock(2);

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::atomic<bool> went_back{false};
    std::thread vision([&] {
        int previous = -1;
        uint32_t last_number = 0;
        while (!stop) {
            int index = HAL_v4l2_utils_delegate_getFrame(&client);
            // getFrame may return -1 after a wake-up without a frame; the loop then checks stop
            // and tries again.
            if (index < 0)
                continue;
            uint32_t n = frame_number(dev, index);
            // Frame numbers must strictly grow. Gaps are fine, because a slow client may miss
            // frames.
            went_back = went_back || n <= last_number;
            last_number = n;
            frames++;
            // The previous frame is released after the next one is taken, so this client holds up
            // to two buffers at a time.
            if (previous >= 0)
                HAL_v4l2_utils_delegate_releaseFrame(&client, previous);
            previous = index;
        }
        if (previous >= 0)
            HAL_v4l2_utils_delegate_releaseFrame(&client, previous);
    });
    for (int i = 0; i < 20; i++) {
        int index = HAL_v4l2_utils_delegate_getSnapshotFrame(&photo);
        ASSERT_GE(index, 0);
        EXPECT_EQ(HAL_v4l2_utils_delegate_releaseSnapshotFrame(&photo, index), 0);
    }
    int after_snapshots = frames;
    std::this_thread::sleep_for(200ms);
    // Frames must still arrive after 20 snapshots; video buffers lost to the snapshot path would
    // bring the stream to a halt.
    EXPECT_GT(frames.load(), after_snapshots + 10) << "the camera did not starve";
    stop = true;
    // One more frame wakes the vision thread if it is waiting in getFrame, so that it sees stop
    // and can be joined.
    fake.produce(1);
    vision.join();
    // Read after the join, when its writer is gone.
    EXPECT_FALSE(went_back);
    EXPECT_FALSE(hal_test::logged("libHAL", "running low of buffers"));
    EXPECT_FALSE(hal_test::logged("libHAL", "has probably been released earlier"));

    EXPECT_EQ(HAL_v4l2_utils_delegate_stop(&photo), 0);
    EXPECT_EQ(HAL_v4l2_utils_cleanup_buffer(&copy), 0);
}

} // namespace
