// The behaviour's handlers on a board tree: real settings, the recording facade of the engine
// and the recording links; one message at a time, as the loop would route it.
#pragma once

#include "behaviour.h"
#include "behaviour_handlers.h"
#include "commands_context.h"
#include "fake_engine.h"
#include "network.h"
#include "recording_links.h"
#include "settings_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kutils/sys_prop.h"

namespace behaviour_testing
{

using settings_testing::Posted;
using settings_testing::Product;

// Builds the settings and the contexts around them for one test. project_ and network_ hold plain
// pointers to members of this object, so nothing that keeps them may outlive the test.
class HandlerFixture : public ::testing::Test, protected settings_testing::SettingsFixture
{
  protected:
    void SetUp() override { start(settings_testing::mirel3); }
    void TearDown() override { tear_down(); }

    // Separate from SetUp() so that a derived fixture can start another product. set_up() has to
    // come first, because SETTINGS_New() works on the behaviour it prepares.
    void start(const Product &product)
    {
        fake_engine::reset();
        set_up(product);
        int error = -1;
        settings_ = SETTINGS_New(behaviour_, &error);
        ASSERT_NE(settings_, nullptr);
        project_.settings = settings_;
        project_.network = &network_;
        network_.commands = &commands_;
        commands_.state = COMMANDS_STATE_RUNNING;
        // Starting up posts messages, logs and calls the engine. All of it is dropped here, so a
        // test sees only what its own messages cause.
        drain();
        testing_drivers::clear_log();
        fake_engine::reset();
    }

    // Routes one message as the loop would; what the handlers post stays queued.
    void turn(int32_t sender, int32_t id, const void *data = nullptr, int32_t size = 0)
    {
        BEHAVIOUR_message_t message{};
        message.sender = sender;
        message.id = id;
        message.size = size;
        // The handler gets a writable copy that dies when this method returns, so it must not keep
        // the pointer. With null data and size 0 the range is empty and the message carries a null
        // pointer.
        std::vector<uint8_t> copy(static_cast<const uint8_t *>(data),
                                  static_cast<const uint8_t *>(data) + size);
        message.data = size > 0 ? copy.data() : nullptr;
        ASSERT_TRUE(BEHAVIOUR_Route(behaviour_, &message));
    }
    template <typename T> void turn_value(int32_t sender, int32_t id, T value)
    {
        // The payload length is the size of T, so the type is part of the message: a uint8_t sends
        // one byte, an int32_t four.
        turn(sender, id, &value, sizeof value);
    }
    void turn_text(int32_t sender, int32_t id, const std::string &text)
    {
        // The terminating zero is sent too: "FR" travels as three bytes.
        turn(sender, id, text.c_str(), static_cast<int32_t>(text.size() + 1));
    }
    // Routes everything queued, including what the handlers post meanwhile.
    void settle()
    {
        // The count is read again after each message, so this returns only when the handlers stop
        // posting.
        while (sup_mbox2_count(behaviour_->mailbox) > 0)
            route_one();
    }

    BEHAVIOUR_drone_state_t &drone() { return behaviour_->drone; }
    static std::string property(const char *name)
    {
        char value[SYS_PROP_VALUE_MAX];
        sys_prop_get(name, value, "");
        return value;
    }
    std::vector<std::string> engine() const { return fake_engine::calls(); }

    RecordingLinks links;
    NETWORK_context_t network_{};
    COMMANDS_context_t commands_{};

  private:
    void route_one()
    {
        BEHAVIOUR_message_t message;
        ASSERT_EQ(sup_mbox2_tryget(behaviour_->mailbox, &message), 0);
        // A small payload lies inside the message itself, so the pointer has to be aimed at this
        // local copy.
        if (message.size > 0 && message.size <= BEHAVIOUR_INLINE_SIZE)
            message.data = message.inline_data;
        ASSERT_TRUE(BEHAVIOUR_Route(behaviour_, &message));
        // A larger payload is on the heap and belongs to whoever took the message, so it is
        // released once the handler is done.
        if (message.size > BEHAVIOUR_INLINE_SIZE)
            free(message.data);
    }
};

} // namespace behaviour_testing
