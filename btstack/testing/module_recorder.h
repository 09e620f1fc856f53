// Stands in for a stack module through the supervisor's module table: for its scope the
// module's row in force hands the module's messages to a recorder, so that a post goes through
// the real sup_post_message and the module's queue and is read where it arrives. A start within
// the scope hands the module's messages to the recorder too.
#pragma once

#include "azurn_init.h"
#include "ozl/supervis.h"
#include "scoped_record.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace azurn_testing
{

using ModuleMessages = std::vector<std::pair<uint32_t, uint32_t>>;

class ModuleRecorder
{
  public:
    // What becomes of a message once recorded: it ends there (the module is kept out), or it
    // goes on to the handler the recorder replaced.
    enum class Then { Keep, Forward };
    // module: the module's id variable (BPUM, BLE, GATT), read as the stack's start writes it;
    // layer_call: when not null, a printf format of the message that each arrival adds to the
    // recorded layer calls.
    ModuleRecorder(uint32_t &module, Then then, const char *layer_call = nullptr);
    ~ModuleRecorder();
    // Where the stack's start has not run the module (a test that boots part of the stack):
    // the recorder's row starts it alone, on a dispatcher of its own outside the K7 mutex,
    // until the scope ends; its messages end in the recorder. The supervisor must be up.
    void run_alone();
    ModuleRecorder(const ModuleRecorder &) = delete;
    ModuleRecorder &operator=(const ModuleRecorder &) = delete;

    // (message, parameter) in the order they arrived, once every message posted before the
    // call arrived (unless the caller holds the K7 mutex the module's dispatch needs).
    ModuleMessages messages() const;
    void clear();

  private:
    using Handler = std::remove_pointer_t<sup_module_handler>;
    // The running module's handler replaced, when it ran as the scope began.
    std::optional<ScopedRecord<Handler>> handler_;
    // The module the recorder started itself, and the id variable's value before.
    std::optional<uint32_t> own_id_;
    uint32_t previous_id_ = 0;
};

// The messages of those recorders in the order they arrived, once every earlier post arrived.
ModuleMessages messages_in_arrival_order(std::initializer_list<const ModuleRecorder *> of);

// The recorder in force of the module of that id variable, null when none.
ModuleRecorder *module_recorder(const uint32_t &module);
// The same for a case that needs one: without it the case fails with "no recorder of module
// <name> in force"; its messages are then none, and clearing does nothing.
ModuleMessages recorded_messages(const uint32_t &module, const char *name);
void clear_recorded_messages(const uint32_t &module, const char *name);
ModuleRecorder *expected_recorder(const uint32_t &module, const char *name);

// The recorders a test's fixture holds for its case, as the stack's tests read them
// (recorded_calls.h):
// The user manager kept out of a lower layer's case: what is posted to module BPUM ends here
// (and among the layer calls as "BPUM 0x<message>"), so that a controller's report starts
// nothing above HCI.
class UserManagerKeptOut : public ModuleRecorder
{
  public:
    UserManagerKeptOut() : ModuleRecorder(BPUM, Then::Keep, "BPUM 0x%x") {}
};
// What reaches the user manager, recorded before it handles it.
class UserManagerRecorded : public ModuleRecorder
{
  public:
    UserManagerRecorded() : ModuleRecorder(BPUM, Then::Forward) {}
};
// The LE host's user module kept out: what is posted to module BLE ends here (and among the
// layer calls as "BLE_User_Main 0x<message>").
class LeUserModuleKeptOut : public ModuleRecorder
{
  public:
    LeUserModuleKeptOut() : ModuleRecorder(BLE, Then::Keep, "BLE_User_Main 0x%x") {}
};
// What reaches the module GATT, recorded (and among the layer calls as "BLM_GATT_Main
// 0x<message>") before the module handles it.
class GattModuleRecorded : public ModuleRecorder
{
  public:
    GattModuleRecorded() : ModuleRecorder(GATT, Then::Forward, "BLM_GATT_Main 0x%x") {}
};
// What reaches the LE host's modules BLE and GATT, recorded before they handle it.
struct LeModulesRecorded {
    ModuleRecorder ble{BLE, ModuleRecorder::Then::Forward};
    ModuleRecorder gatt{GATT, ModuleRecorder::Then::Forward};
};

// Every message the process may still post taken for the scope: each post is refused as the
// supervisor refuses it when the process has all its messages pending (answer 11).
class ScopedFullMessagePool
{
  public:
    ScopedFullMessagePool();
    ~ScopedFullMessagePool();
    ScopedFullMessagePool(const ScopedFullMessagePool &) = delete;
    ScopedFullMessagePool &operator=(const ScopedFullMessagePool &) = delete;

  private:
    int taken_ = 0;
};

} // namespace azurn_testing
