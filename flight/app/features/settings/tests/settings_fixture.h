// A settings feature on a board tree of the given product, posting into a behaviour mailbox
// that is never started, so the test reads every message in order.
#pragma once

#include "behaviour.h"
#include "project.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "iddy/iddy.h"
#include "identity_testing.h"
#include "kutils/sys_prop.h"
#include "platform_threads.h"

namespace settings_testing
{

// `hardware` and `nexatype` become system properties in `set_up`. `hardware_id` is not fed to the
// board: it is what a test branches on, such as 7 for soarel.
struct Product {
    const char *name;
    const char *hardware; // "ro.hardware"
    const char *nexatype; // null for other boards
    int hardware_id;
};

inline void PrintTo(const Product &product, std::ostream *out)
{
    *out << product.name;
}

struct Posted {
    int32_t sender;
    int32_t id;
    std::vector<uint8_t> payload;
    // A payload that is not exactly the size of a float reads as 0, so an expected value other
    // than 0 also checks the size.
    float as_float() const
    {
        float f = 0;
        if (payload.size() == sizeof f)
            memcpy(&f, payload.data(), sizeof f);
        return f;
    }
};

inline std::string defaults_document()
{
    std::ifstream in(SETTINGS_DEFAULTS_SOURCE);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SettingsFixture
{
  protected:
    // Returns void because the ASSERT macros leave the function with a plain return. The tree and
    // properties are filled before `idy_init`, and the settings are left for the test to create,
    // so a case can still write its own files first.
    void set_up(const Product &product, bool defaults = true)
    {
        testing_drivers::start_platform_threads();
        testing_drivers::clear_log();
        const testing_board::BoardTree &tree = board();
        // The board lives with the process: what an earlier case wrote of the settings goes.
        for (const char *file :
             {SETTINGS_DEFAULTS_FILE, SETTINGS_USER_FILE, SETTINGS_SERIAL_FILE, "/proc/cpuinfo"})
            std::filesystem::remove(tree.path(file));
        if (defaults)
            tree.write(SETTINGS_DEFAULTS_FILE, defaults_document());
        tree.write(SETTINGS_HWREV_FILE, "3\n");
        sys_prop_set("ro.hardware", product.hardware);
        if (product.nexatype != nullptr)
            sys_prop_set("ro.nexatype", product.nexatype);
        iddy_testing::forget_identity(); // a case's product is a new one
        ASSERT_EQ(idy_init(), 0);
        behaviour_ = BEHAVIOUR_New(&project_, nullptr);
        ASSERT_NE(behaviour_, nullptr);
    }
    // The settings go first, while the behaviour they were created with still exists. Draining
    // next frees heap payloads still queued, which must happen before the mailbox goes with the
    // behaviour. `settings_` is still null here when a case created none.
    void tear_down()
    {
        SETTINGS_Delete(&settings_);
        drain();
        BEHAVIOUR_Delete(&behaviour_);
    }

    static const testing_board::BoardTree &board() { return testing_drivers::platform_board(); }

    // Everything posted since the last call.
    std::vector<Posted> drain()
    {
        std::vector<Posted> out;
        BEHAVIOUR_message_t m;
        // The sender does not wait for a reader, so the loop ends at the first nonzero result,
        // when nothing is queued.
        while (sup_mbox2_tryget(behaviour_->mailbox, &m) == 0) {
            // Up to BEHAVIOUR_INLINE_SIZE bytes travel inside the message; a larger payload is a
            // heap block that the receiver owns. It is copied into `Posted` before being freed, so
            // the results outlive the message.
            const uint8_t *data = m.size > BEHAVIOUR_INLINE_SIZE
                                      ? static_cast<const uint8_t *>(m.data)
                                      : m.inline_data;
            out.push_back({m.sender, m.id, std::vector<uint8_t>(data, data + m.size)});
            if (m.size > BEHAVIOUR_INLINE_SIZE)
                free(m.data);
        }
        return out;
    }
    static std::vector<int32_t> ids(const std::vector<Posted> &posted)
    {
        std::vector<int32_t> out;
        for (const Posted &p : posted)
            out.push_back(p.id);
        return out;
    }
    static bool logged(const char *tag, const std::string &text)
    {
        return testing_drivers::was_logged(tag, text);
    }

    project_t project_{};
    BEHAVIOUR_context_t *behaviour_ = nullptr;
    SETTINGS_context_t *settings_ = nullptr;
};

// The first four share one hardware name and id and differ by `nexatype` alone; the others are
// told apart by hardware name.
const Product brick{"brick", "mirelnexavkm4board", "brick", 5};
const Product aquilo{"aquilo", "mirelnexavkm4board", "aquilo", 5};
const Product light{"light", "mirelnexavkm4board", "light", 5};
const Product race{"race", "mirelnexavkm4board", "race", 5};
const Product mirel3{"mirel3", "mirel3board", nullptr, 6};
const Product soarel{"soarel", "soarelboard", nullptr, 7};
const Product skerry{"skerry", "skerryboard", nullptr, 9};

} // namespace settings_testing
