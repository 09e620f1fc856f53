// The callbacks of the Flitter and MapperFlit projects: each logs its command and posts its
// arguments to the behaviour; the piloting one also stamps the watchdog's time.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "app_log.h"
#include "behaviour.h"
#include "commands_context.h"
#include "commands_post.h"
#include "ozl/sup_time.h"
#include "pcmd_timestamp.h"

// Turns the decoder's Flitter and MapperFlit commands into the payloads the behaviour reads,
// changing units, signs and layouts on the way. COMMANDS_Flitter_RegisterCallbacks ties the
// handlers to the decoder; most then go through COMMANDS_Post or its value and text forms,
// floating-point settings pass post_number's finite check first, and the paired remote goes out as
// a settings message instead. The piloting handler also keeps a log counter and stamps the time
// shared through PCMD_Timestamp. COMMANDS_Finite is defined here and serves the common callbacks
// as well.
#define RX_LOG(...) APP_LOG(COMMANDS, SUP_LOG_INFO, __VA_ARGS__)
#define PCMD_LOG_EVERY 50
// Pi / 180, as a float: 90 degrees times this gives about 1.5708.
#define DEG_TO_RAD 0.017453292f
// Size of the whole payload, not of the text: the address takes 17 characters and a zero, and the
// remaining 74 bytes are sent as zeros.
#define RC_ADDRESS_SIZE 92

/* Behaviour messages of sender 4 (commands), or 5 (settings) where told. */
enum {
    MSG_FLAT_TRIM = 6,
    MSG_TAKEOFF = 7,
    MSG_AUTO_TAKEOFF = 8,
    MSG_LANDING = 12,
    MSG_EMERGENCY = 13,
    MSG_PCMD = 15,
    MSG_FLIP = 21,
    MSG_CAP = 22,
    MSG_FLYING_MODE = 29,
    MSG_GEAR_BOX = 30,
    MSG_PICTURE = 39,
    MSG_PICTURE_V2 = 49,
    MSG_MAX_ALTITUDE = 58,
    MSG_MAX_TILT = 62,
    MSG_BANKED_TURN = 64,
    MSG_MAX_PLANE_ROTATION_SPEED = 68,
    MSG_MAX_VERTICAL_SPEED = 69,
    MSG_MAX_ROTATION_SPEED = 70,
    MSG_MAX_HORIZONTAL_SPEED = 71,
    MSG_CUT_OUT = 80,
    MSG_CONTROLLER_TYPE = 95,
    MSG_CONTROLLER_NAME = 96,
    MSG_LATITUDE = 109,
    MSG_LONGITUDE = 110,
    MSG_PAIRED_REMOTE = 114, /* settings */
    MSG_MAPPER_BUTTON = 148,
    MSG_MAPPER_AXIS = 149,
    MSG_MAPPER_RESET = 151,
};

extern "C" {
/* Message 15: the piloting command, each axis in -1..1. */
typedef struct BEHAVIOUR_pcmd_t {
    uint8_t flag;
    // Names the gap that would otherwise be padding before the floats, so that value-initialising
    // the struct also gives these bytes a known zero.
    uint8_t unused[3];
    float roll, pitch, yaw, gaz;
    // on_pcmd leaves this at 0: the command's own uint32_t argument is unnamed there and goes no
    // further.
    uint32_t last;
} BEHAVIOUR_pcmd_t;
// 4 bytes for the flag and its filler, 16 for the four floats and 4 for the last field. The struct
// is posted as raw bytes, so a change of layout must stop the build.
static_assert(sizeof(BEHAVIOUR_pcmd_t) == 24, "the piloting payload is 24 bytes");

// Posted as raw bytes like the piloting payload: 4 + 1 + 3 + 4 + 4 = 16, with the filler keeping
// the later fields on 4-byte boundaries.
typedef struct COMMANDS_mapper_axis_t {
    uint32_t modes;
    uint8_t axis;
    uint8_t unused[3];
    uint32_t buttons;
    uint32_t action;
} COMMANDS_mapper_axis_t;
}

namespace
{

// A plain int for the whole process, shared by all contexts and changed without a lock, so it
// relies on piloting commands being decoded on one thread.
int pcmd_log_counter = 0;

// The result stays within -1..1 as long as the input stays within -100..100, for nothing is
// clamped here: 50 gives 0.5 and -100 gives -1.
float percent(int8_t value)
{
    return static_cast<float>(static_cast<double>(value) / 100.0);
}

/* A setting that must be a number: the finite check, the line, the post. */
template <typename T>
void post_number(void *custom, int32_t id, T value, const char *what, const char *line)
{
    if (!COMMANDS_Finite(value, what))
        return;
    // The line is used as a format string and must hold exactly one %f, which the cast to double
    // serves for float and double settings alike.
    RX_LOG(line, static_cast<double>(value));
    // Posted in the caller's own type: 4 bytes for the float settings, 8 for the double
    // coordinates.
    COMMANDS_Post_Value(custom, id, value);
}

void on_flat_trim(void *c)
{
    RX_LOG("Cmd Rx : Flat Trim");
    COMMANDS_Post(c, MSG_FLAT_TRIM);
}
void on_emergency(void *c)
{
    RX_LOG("Cmd Rx : Emergency");
    COMMANDS_Post(c, MSG_EMERGENCY);
}
void on_takeoff(void *c)
{
    RX_LOG("Cmd Rx : Takeoff");
    COMMANDS_Post(c, MSG_TAKEOFF);
}
void on_landing(void *c)
{
    RX_LOG("Cmd Rx : Land");
    COMMANDS_Post(c, MSG_LANDING);
}

void on_pcmd(uint8_t flag, int8_t roll, int8_t pitch, int8_t yaw, int8_t gaz, uint32_t, void *c)
{
    if (c == nullptr)
        APP_LOG(COMMANDS, SUP_LOG_ERR, "NULL parameter");
    // Piloting commands come in a steady stream, so only a sample is logged. The test reads the
    // counter before raising it: calls 1 to 50 see 0 to 49, call 51 sees 50, logs and starts again
    // from 0.
    if (pcmd_log_counter++ == PCMD_LOG_EVERY) {
        RX_LOG("Cmd Rx : PCMD <fl %d><rl %d><pch %d><yaw %d><gaz %d>", flag, roll, pitch, yaw, gaz);
        pcmd_log_counter = 0;
    }
    // The null test comes back here because the lines above need no context; from here on nothing
    // may be stamped or posted without one.
    if (c == nullptr)
        return;
    BEHAVIOUR_pcmd_t p{};
    p.flag = flag;
    // The flag governs roll and pitch only: at 0 both are forced to zero, while yaw and gaz still
    // apply.
    p.roll = flag != 0 ? percent(roll) : 0.0f;
    // Pitch changes sign on its way to the behaviour: with the flag set, a pitch of 50 is posted
    // as -0.5 while a roll of 50 stays 0.5.
    p.pitch = flag != 0 ? -percent(pitch) : 0.0f;
    p.yaw = percent(yaw);
    p.gaz = percent(gaz);
    // Stamped before the post, so that when the behaviour handles this message the watchdog's time
    // already covers it.
    PCMD_Timestamp().store(sup_time_usec());
    COMMANDS_Post(c, MSG_PCMD, &p, sizeof p);
}

void on_auto_takeoff(uint8_t state, void *c)
{
    RX_LOG("Cmd Rx : Auto takeoff (%d)", state);
    COMMANDS_Post_Value(c, MSG_AUTO_TAKEOFF, state);
}

void on_flip(int32_t direction, void *c)
{
    RX_LOG("Cmd Rx : FLIP COMMAND (%d)", direction);
    COMMANDS_Post_Value(c, MSG_FLIP, direction);
}

void on_cap(int16_t offset, void *c)
{
    // Degrees to radians, posted as a float: an offset of -180 becomes about -3.1416. Nothing is
    // wrapped or limited here.
    COMMANDS_Post_Value(c, MSG_CAP, static_cast<float>(offset) * DEG_TO_RAD);
}

void on_flying_mode(int32_t mode, void *c)
{
    COMMANDS_Post_Value(c, MSG_FLYING_MODE, mode);
}

void on_gear_box(int32_t state, void *c)
{
    RX_LOG("Cmd Rx : gear box state <%d>", state);
    COMMANDS_Post_Value(c, MSG_GEAR_BOX, state);
}

void on_max_altitude(float v, void *c)
{
    post_number(c, MSG_MAX_ALTITUDE, v, "max altitude", "Cmd Rx : max altitude <%f>");
}
void on_max_tilt(float v, void *c)
{
    post_number(c, MSG_MAX_TILT, v, "max tilt", "Cmd Rx : max tilt <%f>");
}
void on_max_vertical_speed(float v, void *c)
{
    post_number(c, MSG_MAX_VERTICAL_SPEED, v, "max vertical speed",
                "Cmd Rx : max vertical speed <%f>");
}
void on_max_rotation_speed(float v, void *c)
{
    post_number(c, MSG_MAX_ROTATION_SPEED, v, "max rotation speed",
                "Cmd Rx : max rotation speed <%f>");
}
void on_max_plane_rotation_speed(float v, void *c)
{
    post_number(c, MSG_MAX_PLANE_ROTATION_SPEED, v, "max plane rotation speed",
                "Cmd Rx : max plane rotation speed <%f>");
}
void on_max_horizontal_speed(float v, void *c)
{
    post_number(c, MSG_MAX_HORIZONTAL_SPEED, v, "max horizontal speed",
                "Cmd Rx : max horizontal speed <%f>");
}

void on_cut_out(uint8_t enable, void *c)
{
    RX_LOG("Cmd Rx : Cut out mode <%d>", enable);
    COMMANDS_Post_Value(c, MSG_CUT_OUT, enable);
}

void on_banked_turn(uint8_t value, void *c)
{
    RX_LOG("Cmd Rx : Banked turn mode <%d>", value);
    COMMANDS_Post_Value(c, MSG_BANKED_TURN, value);
}

void on_controller_type(const char *type, void *c)
{
    RX_LOG("Cmd Rx : Controller type \"%s\"", type);
    COMMANDS_Post_Text(c, MSG_CONTROLLER_TYPE, type);
}

void on_controller_name(const char *name, void *c)
{
    RX_LOG("Cmd Rx : Controller name \"%s\"", name);
    COMMANDS_Post_Text(c, MSG_CONTROLLER_NAME, name);
}

void on_picture(uint8_t id, void *c)
{
    RX_LOG("Cmd Rx : take picture on medium <%d>", id);
    COMMANDS_Post_Value(c, MSG_PICTURE, id);
}

// Carries no payload, where the older picture command names its medium with one byte; the two have
// separate message ids.
void on_picture_v2(void *c)
{
    RX_LOG("Cmd Rx : take picture");
    COMMANDS_Post(c, MSG_PICTURE_V2);
}

void on_latitude(double v, void *c)
{
    post_number(c, MSG_LATITUDE, v, "latitude", "Cmd Rx : Controller GPS latitude : %f");
}
void on_longitude(double v, void *c)
{
    post_number(c, MSG_LONGITUDE, v, "longitude", "Cmd Rx : Controller GPS longitude : %f");
}

void on_paired_remote(uint16_t msb, uint16_t mid, uint16_t lsb, void *c)
{
    char address[RC_ADDRESS_SIZE] = {};
    // Each 16-bit part holds two bytes of the address, the high one first: an msb of 0x1234 gives
    // "12:34".
    snprintf(address, sizeof address, "%02x:%02x:%02x:%02x:%02x:%02x", msb >> 8, msb & 0xFF,
             mid >> 8, mid & 0xFF, lsb >> 8, lsb & 0xFF);
    RX_LOG("Cmd Rx : Receive RC mac address %s", address);
    // Posted through the settings sender, which COMMANDS_Post cannot do, so the context is checked
    // here before its behaviour is read.
    if (COMMANDS_context_t *context = COMMANDS_Checked(c))
        SETTINGS_Post_Message(context->behaviour, MSG_PAIRED_REMOTE, address, sizeof address);
}

void on_map_button(uint8_t modes, uint8_t action, uint32_t buttons, void *c)
{
    RX_LOG("Cmd Rx : New mapper button entry: action %d <-> button %d (modes %d)", action,
           static_cast<int>(buttons), modes);
    // Widened to three 32-bit words, 12 bytes, in the order modes, buttons, action, which is not
    // the order of the arguments.
    const uint32_t entry[3] = {modes, buttons, action};
    COMMANDS_Post(c, MSG_MAPPER_BUTTON, entry, sizeof entry);
}

void on_map_axis(uint8_t modes, uint8_t action, int8_t axis, uint32_t buttons, void *c)
{
    RX_LOG("Cmd Rx : New mapper axis entry: action %d <-> axis %d - Button %d (modes %d)", action,
           axis, static_cast<int>(buttons), modes);
    COMMANDS_mapper_axis_t entry{};
    entry.modes = modes;
    // Keeps the bit pattern of the signed axis: -1 is stored as 255, and a reader must turn it
    // back to int8_t to get the sign.
    entry.axis = static_cast<uint8_t>(axis);
    entry.buttons = buttons;
    entry.action = action;
    COMMANDS_Post(c, MSG_MAPPER_AXIS, &entry, sizeof entry);
}

void on_reset_mapping(uint8_t modes, void *c)
{
    RX_LOG("Cmd Rx : Reset mapper");
    COMMANDS_Post_Value(c, MSG_MAPPER_RESET, modes);
}

} // namespace

bool COMMANDS_Finite(double value, const char *what)
{
    // A float widened to double stays NaN or infinite, so this one test serves both types.
    if (isfinite(value))
        return true;
    APP_LOG(COMMANDS, SUP_LOG_ERR, "Cmd Rx : %s refused: not a finite value", what);
    return false;
}

extern "C" void COMMANDS_Flitter_RegisterCallbacks(COMMANDS_context_t *context)
{
    // The decoder must be in place before this runs; the context given with each handler is what
    // the handlers receive as their last argument.
    QXCOMMANDS_Decoder_t *d = context->decoder;
    QXCOMMANDS_Decoder_SetFlitterPilotingFlatTrimCb(d, on_flat_trim, context);
    QXCOMMANDS_Decoder_SetFlitterPilotingEmergencyCb(d, on_emergency, context);
    QXCOMMANDS_Decoder_SetFlitterPilotingPCMDCb(d, on_pcmd, context);
    QXCOMMANDS_Decoder_SetFlitterPilotingTakeOffCb(d, on_takeoff, context);
    QXCOMMANDS_Decoder_SetFlitterPilotingAutoTakeOffModeCb(d, on_auto_takeoff, context);
    QXCOMMANDS_Decoder_SetFlitterPilotingLandingCb(d, on_landing, context);
    QXCOMMANDS_Decoder_SetFlitterAnimationsFlipCb(d, on_flip, context);
    QXCOMMANDS_Decoder_SetFlitterAnimationsCapCb(d, on_cap, context);
    QXCOMMANDS_Decoder_SetFlitterPilotingFlyingModeCb(d, on_flying_mode, context);
    QXCOMMANDS_Decoder_SetFlitterPilotingPlaneGearBoxCb(d, on_gear_box, context);
    QXCOMMANDS_Decoder_SetFlitterPilotingSettingsMaxAltitudeCb(d, on_max_altitude, context);
    QXCOMMANDS_Decoder_SetFlitterPilotingSettingsMaxTiltCb(d, on_max_tilt, context);
    QXCOMMANDS_Decoder_SetFlitterSpeedSettingsMaxVerticalSpeedCb(d, on_max_vertical_speed, context);
    QXCOMMANDS_Decoder_SetFlitterSpeedSettingsMaxRotationSpeedCb(d, on_max_rotation_speed, context);
    QXCOMMANDS_Decoder_SetFlitterSpeedSettingsMaxPlaneModeRotationSpeedCb(
        d, on_max_plane_rotation_speed, context);
    QXCOMMANDS_Decoder_SetFlitterSpeedSettingsMaxHorizontalSpeedCb(d, on_max_horizontal_speed,
                                                                   context);
    QXCOMMANDS_Decoder_SetFlitterSettingsCutOutModeCb(d, on_cut_out, context);
    QXCOMMANDS_Decoder_SetFlitterPilotingSettingsBankedTurnCb(d, on_banked_turn, context);
    QXCOMMANDS_Decoder_SetFlitterConfigurationControllerTypeCb(d, on_controller_type, context);
    QXCOMMANDS_Decoder_SetFlitterConfigurationControllerNameCb(d, on_controller_name, context);
    QXCOMMANDS_Decoder_SetFlitterMediaRecordPictureCb(d, on_picture, context);
    QXCOMMANDS_Decoder_SetFlitterMediaRecordPictureV2Cb(d, on_picture_v2, context);
    QXCOMMANDS_Decoder_SetFlitterGPSControllerLatitudeForRunCb(d, on_latitude, context);
    QXCOMMANDS_Decoder_SetFlitterGPSControllerLongitudeForRunCb(d, on_longitude, context);
    QXCOMMANDS_Decoder_SetFlitterRemoteControllerSetPairedRemoteCb(d, on_paired_remote, context);
    QXCOMMANDS_Decoder_SetMapperFlitMapButtonActionCb(d, on_map_button, context);
    QXCOMMANDS_Decoder_SetMapperFlitMapAxisActionCb(d, on_map_axis, context);
    QXCOMMANDS_Decoder_SetMapperFlitResetMappingCb(d, on_reset_mapping, context);
}
