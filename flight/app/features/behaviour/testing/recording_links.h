// The behaviour's links to other features, recorded: every call becomes a line such as
// "COMMANDS_Common_CommonSendSensorsState(5,0)" (contexts left out, texts as they are, a data
// block as its bytes), and the other features' queries answer what the test scripted.
#pragma once

#include <stdio.h>

#include <string>
#include <type_traits>
#include <vector>

#include "behaviour_links.h"
#include "mass_storage.h"

namespace behaviour_testing
{

// Stands in for the links while it lives: the constructor installs it and the destructor puts the
// previous links back, so nested ones must end in reverse order. A test sets the answer fields
// before the code under test asks, then reads the calls.
class RecordingLinks : public BehaviourLinks
{
  public:
    RecordingLinks() { previous_ = BEHAVIOUR_Set_Links(this); }
    ~RecordingLinks() override { BEHAVIOUR_Set_Links(previous_); }

    // In the order they were made. Nothing empties it but the test, which clears it to look at a
    // single step.
    std::vector<std::string> calls;

    // Answers of the other features.
    bool storage_present = false;
    // Copied out even when storage_present is false; the result of -1 is what tells the caller
    // there is no storage.
    MassStorage_info_t storage{};
    uint32_t run_photos = 0, run_videos = 0, run_raws = 0;
    int vision_running = 0;
    int remote_connected = 0;
    std::string run_id = "AB12CD";
    int friendly_name_result = 0;

    // The calls whose line starts with prefix.
    std::vector<std::string> starting(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (const std::string &c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0)
                out.push_back(c);
        return out;
    }
    // Counts whole lines, arguments included, where starting() matches only the beginning.
    int count(const std::string &call) const
    {
        int n = 0;
        for (const std::string &c : calls)
            n += c == call ? 1 : 0;
        return n;
    }

// Defines one override that records its name and arguments and answers 0. The argument list
// arrives in parentheses as a single macro argument, which lets it hold commas.
#define RECORD(name, params, args)                                                                 \
    int name params override                                                                       \
    {                                                                                              \
        record(#name, BEHAVIOUR_RECORD_ARGS args);                                                 \
        return 0;                                                                                  \
    }
// Placed before the parenthesised list, it takes the parentheses away: (a, b) becomes a, b in the
// call to record().
#define BEHAVIOUR_RECORD_ARGS(...) __VA_ARGS__
    // Each list applies RECORD to its own links, so a link added there is recorded without a
    // change here.
    BEHAVIOUR_PHONE_LINKED(RECORD)
    BEHAVIOUR_FEATURES_LINKED(RECORD)
    BEHAVIOUR_REMOTE_LINKED(RECORD)
#undef RECORD
#undef BEHAVIOUR_RECORD_ARGS

    void TIMERS_Set_Periodic(TIMERS_context_t *, int32_t id, uint64_t ms) override
    {
        record("TIMERS_Set_Periodic", id, ms);
    }
    void TIMERS_Set_Oneshot(TIMERS_context_t *, int32_t id, uint64_t ms) override
    {
        record("TIMERS_Set_Oneshot", id, ms);
    }
    void TIMERS_Clear(TIMERS_context_t *, int32_t id) override
    {
        record("TIMERS_Clear", id);
    }
    void ACQCON_Post_Message(ACQCON_context_t *, int32_t id, const void *data,
                             uint32_t size) override
    {
        // The cast to size_t matters: put() recognises a block's size by that type. As a uint32_t
        // it would be written as a plain number and the block would stay pending.
        record("ACQCON_Post_Message", id, data, static_cast<size_t>(size));
    }
    int network_BLE_send_friendlyName(const char *name, NETWORK_context_t *) override
    {
        record("network_BLE_send_friendlyName", name);
        return friendly_name_result;
    }
    void network_BLE_connectionComplete_callback(NETWORK_context_t *) override
    {
        record("network_BLE_connectionComplete_callback");
    }
    int MassStorage_Pick_Available(BEHAVIOUR_context_t *, int32_t *id) override
    {
        *id = storage.id;
        return storage_present ? 0 : -1;
    }
    int MassStorage_Current_Info(BEHAVIOUR_context_t *, MassStorage_info_t *out) override
    {
        *out = storage;
        return storage_present ? 0 : -1;
    }
    void MassStorage_Run_Media_Count(BEHAVIOUR_context_t *, uint32_t *photos, uint32_t *videos,
                                     uint32_t *raws) override
    {
        *photos = run_photos;
        *videos = run_videos;
        *raws = run_raws;
    }
    int VISION_Driver_Running(BEHAVIOUR_context_t *) override
    {
        return vision_running;
    }
    int RC_Driver_Connected(BEHAVIOUR_context_t *) override
    {
        return remote_connected;
    }
    void NAVDATA_Run_Id(BEHAVIOUR_context_t *, char id[7]) override
    {
        // Cuts a longer run_id to six characters and ends the text within the seven bytes.
        snprintf(id, 7, "%s", run_id.c_str());
    }

  private:
    // Builds one line from the arguments. The fold runs put() from left to right, which a data
    // pointer followed by its size depends on.
    template <typename... A> void record(const char *name, A... args)
    {
        std::string line = std::string(name) + "(";
        bool first = true;
        (put(line, first, args), ...);
        (void)first;
        calls.push_back(line + ")");
    }
    // Adds one argument according to its exact static type. Contexts add nothing, not even a
    // comma, so they can stand anywhere in the list.
    template <typename T> void put(std::string &line, bool &first, T value)
    {
        if constexpr (std::is_same_v<T, COMMANDS_context_t *> ||
                      std::is_same_v<T, BEHAVIOUR_context_t *>) {
            return;
        } else if constexpr (std::is_same_v<T, const void *>) {
            // A block's length is not known yet, so the pointer is only kept. The size_t that
            // follows writes the bytes, and the comma before them.
            data_ = static_cast<const uint8_t *>(value);
            block_ = true;
            return;
        } else {
            if (!first)
                line += ",";
            first = false;
            if constexpr (std::is_same_v<T, const char *>) {
                line += value != nullptr ? value : "(null)";
            } else if constexpr (std::is_same_v<T, size_t>) {
                // With a block pending, the size is replaced by its bytes in decimal: four zero
                // bytes give "0:0:0:0". A null pointer gives a 0 for each byte of the size.
                if (block_) {
                    // The size of the data block before it: its bytes.
                    for (size_t i = 0; i < value; i++)
                        line +=
                            (i > 0 ? ":" : "") + std::to_string(data_ != nullptr ? data_[i] : 0);
                    block_ = false;
                } else {
                    line += std::to_string(value);
                }
            } else if constexpr (std::is_floating_point_v<T>) {
                char text[32];
                // Six significant digits hide the float's rounding, so 0.2f is written as 0.2.
                snprintf(text, sizeof text, "%g", static_cast<double>(value));
                line += text;
            } else {
                // One wide type for the remaining kinds, so that a uint8_t or a bool is written as
                // a number.
                line += std::to_string(static_cast<long long>(value));
            }
        }
    }

    BehaviourLinks *previous_ = nullptr;
    // The block waiting for its size; looked at only while block_ is set.
    const uint8_t *data_ = nullptr;
    bool block_ = false;
};

} // namespace behaviour_testing
