/*
 * Plays the phone's end of the local link: it sends commands and piloting to the program and
 * decodes what the drone tells. Opening starts four threads, two running the network manager, one
 * reading states and one sending piloting; closing stops and joins them before anything they use
 * is deleted. What is heard goes from the manager's buffers through the decoder into the shared
 * Heard record and on to the caller's Hearing functions. One lock guards the piloting values, the
 * record of sent commands and the open flag's change, and the manager must be called without it.
 */
#include "phone_link.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "program_buffers.h"

namespace sim_phone
{

namespace
{

// The longest wait between two piloting commands, so about 20 a second while the values stand
// still; a change is sent sooner.
constexpr auto piloting_period = std::chrono::milliseconds(50);
// Bounds how long the reading thread can overlook a close: with nothing arriving it looks at open_
// again after at most this time.
constexpr int reading_poll_ms = 100;
// The buffers read_states() empties; a frame arriving in one not listed here would never reach the
// decoder.
constexpr int32_t received_buffers[] = {14, 15};
// The settings' states, by the script's names of the settings.
const char *const setting_names[] = {
    "maxaltitude",        "maxtilt", "maxverticalspeed", "maxrotationspeed",
    "maxhorizontalspeed", "cutout",  "bankedturn"};

} // namespace

// One of the drone's clock answers.
template <std::string Heard::*text> void PhoneLink::keep(const char *answer, void *self)
{
    // The template argument picks which string of Heard is written, so one function serves both
    // date and time. A reader of either string has to take clock_lock as well, since the answers
    // come in on the reading thread.
    Heard &heard = static_cast<PhoneLink *>(self)->heard_;
    std::lock_guard<std::mutex> guard(heard.clock_lock);
    heard.*text = answer;
}

// The callbacks are plain C functions, so each gets this object through its custom pointer; the
// object must therefore stay at its address as long as the decoder lives. Functions of Hearing may
// be left unset: each is tested before its call.
PhoneLink::PhoneLink(Heard &heard, Hearing hearing) : heard_(heard), hearing_(std::move(hearing))
{
    decoder_ = QXCOMMANDS_Decoder_NewDecoder(nullptr);
    QXCOMMANDS_Decoder_SetFlitterPilotingStateFlyingStateChangedCb(
        decoder_,
        [](int32_t state, void *self) {
            auto *link = static_cast<PhoneLink *>(self);
            // Stored before the caller is told, so that a flying_state function looking into Heard
            // finds the new state there.
            link->heard_.flying_state = state;
            if (link->hearing_.flying_state)
                link->hearing_.flying_state(state);
        },
        this);
    QXCOMMANDS_Decoder_SetCommonCommonStateBatteryStateChangedCb(
        decoder_,
        [](uint8_t percent, void *self) {
            static_cast<PhoneLink *>(self)->heard_.battery = percent;
        },
        this);
    QXCOMMANDS_Decoder_SetFlitterPilotingStateAlertStateChangedCb(
        decoder_,
        [](int32_t alert, void *self) {
            auto *link = static_cast<PhoneLink *>(self);
            link->heard_.alert = alert;
            if (link->hearing_.alert)
                link->hearing_.alert(alert);
        },
        this);
    // Sensor states are only passed on, nothing is kept in Heard: without a sensor function they
    // are lost.
    QXCOMMANDS_Decoder_SetCommonCommonStateSensorsStatesListChangedCb(
        decoder_,
        [](int32_t sensor, uint8_t state, void *self) {
            auto *link = static_cast<PhoneLink *>(self);
            if (link->hearing_.sensor)
                link->hearing_.sensor(sensor, state);
        },
        this);
    QXCOMMANDS_Decoder_SetCommonCommonStateCurrentDateChangedCb(decoder_, keep<&Heard::date>, this);
    QXCOMMANDS_Decoder_SetCommonCommonStateCurrentTimeChangedCb(decoder_, keep<&Heard::time>, this);
    QXCOMMANDS_Decoder_SetCommonCommonStateAllStatesChangedCb(
        decoder_, [](void *self) { static_cast<PhoneLink *>(self)->heard_.state_lists++; }, this);
    listen_to_settings();
}

// The drone tells a setting with its range; only the current value is passed on, the two bounds
// are dropped. The template argument is the index into setting_names: range_state<1> reports
// "maxtilt".
template <int setting> void PhoneLink::range_state(float current, float, float, void *self)
{
    auto *link = static_cast<PhoneLink *>(self);
    if (link->hearing_.setting)
        link->hearing_.setting(setting_names[setting], current);
}

template <int setting> void PhoneLink::flag_state(uint8_t value, void *self)
{
    auto *link = static_cast<PhoneLink *>(self);
    if (link->hearing_.setting)
        link->hearing_.setting(setting_names[setting], value);
}

// The numbers here must follow the order of setting_names, 0 "maxaltitude" to 6 "bankedturn". A
// name inserted or moved there without renumbering here would report values under the wrong
// setting.
void PhoneLink::listen_to_settings()
{
    QXCOMMANDS_Decoder_SetFlitterPilotingSettingsStateMaxAltitudeChangedCb(decoder_, range_state<0>,
                                                                           this);
    QXCOMMANDS_Decoder_SetFlitterPilotingSettingsStateMaxTiltChangedCb(decoder_, range_state<1>,
                                                                       this);
    QXCOMMANDS_Decoder_SetFlitterSpeedSettingsStateMaxVerticalSpeedChangedCb(decoder_,
                                                                             range_state<2>, this);
    QXCOMMANDS_Decoder_SetFlitterSpeedSettingsStateMaxRotationSpeedChangedCb(decoder_,
                                                                             range_state<3>, this);
    QXCOMMANDS_Decoder_SetFlitterSpeedSettingsStateMaxHorizontalSpeedChangedCb(
        decoder_, range_state<4>, this);
    QXCOMMANDS_Decoder_SetFlitterSettingsStateCutOutModeChangedCb(decoder_, flag_state<5>, this);
    QXCOMMANDS_Decoder_SetFlitterPilotingSettingsStateBankedTurnChangedCb(decoder_, flag_state<6>,
                                                                          this);
}

PhoneLink::~PhoneLink()
{
    // The reading thread uses the decoder, so it has to be joined before the decoder goes.
    close();
    QXCOMMANDS_Decoder_DeleteDecoder(&decoder_);
}

bool PhoneLink::open(std::string &error, int to_port, int local_port)
{
    // Opening again first ends the earlier connection, its threads included.
    close();
    link_ = QXNETWORKAL_Manager_New(nullptr);
    eQXNETWORKAL_ERROR link_error =
        link_ == nullptr
            ? QXNETWORKAL_ERROR_ALLOC
            : QXNETWORKAL_Manager_InitWifiNetwork(link_, "127.0.0.1", to_port, local_port, 1);
    if (link_error != QXNETWORKAL_OK) {
        error = std::string("the phone's link: ") + QXNETWORKAL_Error_ToString(link_error);
        QXNETWORKAL_Manager_Delete(&link_);
        return false;
    }
    link_->buffer_id_count = 32;
    // The program's received buffers are the phone's sent ones, and the other way round.
    eQXNETWORK_ERROR network_error = QXNETWORK_OK;
    manager_ =
        QXNETWORK_Manager_New(link_, 3, qxnetwork_testing::kInputs, 2, qxnetwork_testing::kOutputs,
                              -1, nullptr, nullptr, &network_error);
    // close() returns at once while manager_ is null, so the link made above has to be deleted
    // here.
    if (manager_ == nullptr) {
        error =
            std::string("the phone's network manager: ") + QXNETWORK_Error_ToString(network_error);
        QXNETWORKAL_Manager_Delete(&link_);
        return false;
    }
    // Set before the threads start: read_states() and send_piloting() both return as soon as they
    // find it false.
    open_ = true;
    threads_.emplace_back(QXNETWORK_Manager_SendingThreadRun, manager_);
    threads_.emplace_back(QXNETWORK_Manager_ReceivingThreadRun, manager_);
    threads_.emplace_back([this] { read_states(); });
    threads_.emplace_back([this] { send_piloting(); });
    return true;
}

void PhoneLink::close()
{
    if (manager_ == nullptr)
        return;
    {
        // Changed under the lock so that the piloting thread cannot test the flag, miss the
        // notification and then sleep on.
        std::lock_guard<std::mutex> guard(lock_);
        open_ = false;
    }
    piloting_.notify_all();
    // Makes the manager's own two threads return; without it the joins below would wait for them
    // forever.
    QXNETWORK_Manager_Stop(manager_);
    for (std::thread &t : threads_)
        t.join();
    threads_.clear();
    // The manager was built on the link, so it goes first.
    QXNETWORK_Manager_Delete(&manager_);
    QXNETWORKAL_Manager_Delete(&link_);
}

// Hands a command to the manager for acknowledged sending. True means only that the manager took
// it; whether the drone acknowledged it shows later, through on_sent().
bool PhoneLink::queue(int32_t buffer, const char *name, const uint8_t *command, int32_t length)
{
    Sent *sent;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (manager_ == nullptr)
            return false;
        // The entry's address travels with the command as its custom pointer, so it must stay
        // valid until the last callback for it. The lock ends with this block, before the manager
        // is called, because on_sent() may take it.
        sent = &sent_.emplace_back(Sent{this, name});
    }
    if (QXNETWORK_Manager_SendData(manager_, buffer, command, length, sent, on_sent, 1) !=
        QXNETWORK_OK)
        return false;
    acked_sent_++;
    return true;
}

// Called by the manager as a command's fate changes. An acknowledgement is counted, a timeout asks
// for another try, and a cancelled command leaves its name for unacknowledged(). Other statuses
// change nothing.
int PhoneLink::on_sent(int32_t, uint8_t *, void *custom, eQXNETWORK_CALLBACK_STATUS status)
{
    auto *sent = static_cast<Sent *>(custom);
    PhoneLink *link = sent->link;
    if (status == QXNETWORK_CALLBACK_STATUS_ACK_RECEIVED) {
        link->acked_++;
    } else if (status == QXNETWORK_CALLBACK_STATUS_TIMEOUT) {
        // Sent again until the buffer's retries are spent (then cancelled).
        return QXNETWORK_CALLBACK_RETURN_RETRY;
    } else if (status == QXNETWORK_CALLBACK_STATUS_CANCEL) {
        std::lock_guard<std::mutex> guard(link->lock_);
        link->unacknowledged_.push_back(sent->name);
    }
    return QXNETWORK_CALLBACK_RETURN_DROP;
}

std::vector<std::string> PhoneLink::unacknowledged()
{
    std::lock_guard<std::mutex> guard(lock_);
    return unacknowledged_;
}

void PhoneLink::pilot(uint8_t flag, int8_t roll, int8_t pitch, int8_t yaw, int8_t gaz)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Unchanged values need no wake-up: the periodic sending repeats them anyway.
        if (flag == flag_ && roll == roll_ && pitch == pitch_ && yaw == yaw_ && gaz == gaz_)
            return;
        flag_ = flag;
        roll_ = roll;
        pitch_ = pitch;
        yaw_ = yaw;
        gaz_ = gaz;
        piloting_changed_ = true;
    }
    piloting_.notify_all();
}

// Puts the bytes on the link as given, past the manager's buffers, so they are neither counted nor
// acknowledged here. Without a link they are dropped silently.
void PhoneLink::send_datagram(const std::vector<uint8_t> &datagram)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (link_ != nullptr)
        QXNETWORKAL_Manager_Send(link_, datagram.data(), datagram.size());
}

void PhoneLink::send_piloting()
{
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        uint8_t command[QXCOMMANDS_MAX_SIZE];
        int32_t length = 0;
        {
            // The manager's callbacks take this lock: never call into it while holding it.
            std::unique_lock<std::mutex> guard(lock_);
            // Wakes on a change, on closing or after 50 ms, and sends in the last case too.
            // Changes made between two wake-ups fold into one command with the latest values.
            piloting_.wait_for(guard, piloting_period,
                               [this] { return !open_ || piloting_changed_; });
            if (!open_)
                return;
            piloting_changed_ = false;
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            // The command's time is in milliseconds since this thread started, so it begins anew
            // at each opening. If the command cannot be built, this round is skipped and the next
            // wait follows.
            if (QXCOMMANDS_Generator_GenerateFlitterPilotingPCMD(
                    command, sizeof command, &length, flag_, roll_, pitch_, yaw_, gaz_,
                    static_cast<uint32_t>(ms.count())) != QXCOMMANDS_OK)
                continue;
        }
        QXNETWORK_Manager_SendData(manager_, 10, command, length, nullptr, nullptr, 1);
    }
}

void PhoneLink::read_states()
{
    int fd = -1;
    QXNETWORK_Manager_GetInputDataEventFd(manager_, &fd);
    while (open_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, reading_poll_ms) != 1)
            continue;
        // The event is taken before the buffers are emptied: a frame arriving meanwhile signals
        // again and is found on the next round.
        uint64_t events;
        (void)!read(fd, &events, sizeof events);
        for (int32_t buffer : received_buffers) {
            uint8_t frame[QXNETWORK_MAX_PAYLOAD];
            int32_t length = 0;
            // One event may stand for several frames, so each buffer is read until it has no more.
            while (QXNETWORK_Manager_TryReadData(manager_, buffer, frame, sizeof frame, &length) ==
                   QXNETWORK_OK) {
                heard_.frames++;
                QXCOMMANDS_Decoder_DecodeCommand(decoder_, frame, length);
            }
        }
        // Called on this thread once per wake-up, after the frames' own callbacks, and not when
        // the poll runs out.
        if (hearing_.read)
            hearing_.read();
    }
}

} // namespace sim_phone
