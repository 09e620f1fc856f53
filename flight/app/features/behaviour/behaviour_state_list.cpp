/* The state list: what the phone learns when it connects, and the storage content it keeps
 * learning afterwards. */
#include <stdlib.h>
#include <string.h>

#include "acqcon_context.h"
#include "app_log.h"
#include "behaviour_commands.h"
#include "behaviour_reach.h"
#include "hal_context.h"
#include "Sources/Leds/hal_smb1358.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "mass_storage.h"
#include "property_or_file.h"
#include "settings.h"

// The nexa type, as idy_get_nexatype() gives it, whose headlights and headlight animations go into
// the state list.
#define NEXA_TYPE_HEADLIGHTS 4

namespace
{

// Turns the rate's text into the number sent to the phone: "slow" is 1, "moderate" 2, "fast" 3,
// and 0 stands for anything else, the empty text included.
int32_t charger_rate(const char *text)
{
    // The order matters: a word's place in this table plus one is its number.
    static const char *const rates[] = {"slow", "moderate", "fast"};
    // Only the length of the word is compared, so text that goes on after it still matches: "fast"
    // followed by a newline from the file gives 3.
    for (int32_t i = 0; i < 3; i++)
        if (strncmp(text, rates[i], strlen(rates[i])) == 0)
            return i + 1;
    return 0;
}

} // namespace

// Sends the storage's counts when they differ from the last ones sent, or whatever they are when
// force is set, then the counts of the current run when those changed. With no storage to describe
// it returns early, sends nothing and leaves the remembered counts as they were.
void BEHAVIOUR_Report_Storage_Content(BEHAVIOUR_context_t *context, bool force)
{
    MassStorage_info_t storage{};
    if (BEHAVIOUR_Links().MassStorage_Current_Info(context, &storage) != 0)
        return;
    /* The phone's counts are 16-bit. */
    const auto photos = static_cast<uint16_t>(storage.photos);
    const auto videos = static_cast<uint16_t>(storage.videos);
    // These are 32-bit while the counts are 16-bit, so the -1 kept before the first report equals
    // no count and the first report goes out even for an empty storage.
    int32_t *last = context->kept.storage_counts;
    if (force || last[0] != photos || last[1] != videos) {
        BEHAVIOUR_Links().COMMANDS_Common_CommonSendMassStorageContent(
            BEHAVIOUR_Commands(context), storage.id, photos, videos, 0, 0);
        // Kept after narrowing, as sent. Comparing with the full count would differ at each report
        // once a storage held more than 65535 photos.
        last[0] = photos;
        last[1] = videos;
    }
    // The run's counts have a memory of their own, and force does not reach them: they go out only
    // when one of the three differs from run_media.
    uint32_t run_photos = 0, run_videos = 0, run_raws = 0;
    BEHAVIOUR_Links().MassStorage_Run_Media_Count(context, &run_photos, &run_videos, &run_raws);
    const BEHAVIOUR_media_counts_t counts = {static_cast<uint16_t>(run_photos),
                                             static_cast<uint16_t>(run_videos),
                                             static_cast<uint16_t>(run_raws)};
    BEHAVIOUR_media_counts_t &kept = context->kept.run_media;
    if (counts.photos != kept.photos || counts.videos != kept.videos || counts.raws != kept.raws) {
        BEHAVIOUR_Links().COMMANDS_Common_CommonSendMassStorageContentForCurrentRun(
            BEHAVIOUR_Commands(context), storage.id, counts.photos, counts.videos, counts.raws);
        kept = counts;
    }
}

// Sends the charger's phase, rate, intensity and full charging time. Without read, the values are
// those held in the acqcon context, or zeros when there is none. With read, the rate and the
// intensity index are read again from their properties or files, and the results are stored back
// in the context for later calls.
void BEHAVIOUR_Send_Charger_Info(BEHAVIOUR_context_t *context, bool read)
{
    ACQCON_context_t *acqcon = context->project->acqcon;
    // The phase has no stored property: it comes from the context even when read is set.
    int32_t phase = acqcon != nullptr ? acqcon->charger_phase : 0;
    int32_t rate = acqcon != nullptr ? acqcon->charger_rate : 0;
    int intensity = acqcon != nullptr ? acqcon->charger_intensity : 0;
    int time = acqcon != nullptr ? acqcon->full_charging_time : 0;
    if (read) {
        char text[SYS_PROP_VALUE_MAX] = "";
        SYS_PROP_Read_Or_File("persist.charger.rate", "/data/lastChargeRate.txt", "slow",
                              sizeof text, text);
        rate = charger_rate(text);
        SYS_PROP_Read_Or_File("persist.charger.intensity", "/data/lastChargeIntensity.txt", "4",
                              sizeof text, text);
        // The stored "intensity" is an index into the charger's tables, not a current: the default
        // "4" selects row 4 of both lookups. Text without a number gives index 0.
        uint32_t index = static_cast<uint32_t>(strtoul(text, nullptr, 10));
        intensity = HAL_smb1358_get_charge_intensity(index);
        time = HAL_smb1358_get_full_charging_time(index);
        // One failed lookup clears both values, so the phone does not get an intensity without its
        // time. It also keeps a negative result out of the 8-bit casts below, where -1 would
        // become 255.
        if (intensity < 0 || time < 0)
            intensity = time = 0;
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_DEBUG,
                "DEBUG : Phase %d - Rate %d - Intensity %d - fullChargingTime %d", phase, rate,
                intensity, time);
        // The context may be missing. The values just read are then still sent, but not
        // remembered.
        if (acqcon != nullptr) {
            acqcon->charger_rate = rate;
            acqcon->charger_intensity = static_cast<uint8_t>(intensity);
            acqcon->full_charging_time = static_cast<uint8_t>(time);
        }
    }
    BEHAVIOUR_Links().COMMANDS_Common_ChargerSendChargingInfo(BEHAVIOUR_Commands(context), phase,
                                                              rate, static_cast<uint8_t>(intensity),
                                                              static_cast<uint8_t>(time));
}

// The part of the state list common to the products: command library version, battery, run id and
// storage. Message 55 is only posted here, so its sensors, picture state and end-of-list reports
// come after what BEHAVIOUR_State_List_Platform sends in the same turn.
void BEHAVIOUR_State_List(BEHAVIOUR_context_t *context)
{
    BehaviourLinks &links = BEHAVIOUR_Links();
    links.COMMANDS_Common_QXLibsVersionsSendDeviceLibQXCommandsVersion(
        BEHAVIOUR_Commands(context), BEHAVIOUR_QX_COMMANDS_VERSION);
    APP_LOG(BEHAVIOUR_COMMANDS, SUP_LOG_INFO, "Send libQXCommands support version %s",
            BEHAVIOUR_QX_COMMANDS_VERSION);
    links.COMMANDS_Common_CommonSendBatteryState(BEHAVIOUR_Commands(context),
                                                 context->drone.battery_percentage);
    // Six characters and the terminator, which is written again below so that the text ends
    // whatever the link left in the last byte.
    char run_id[7];
    links.NAVDATA_Run_Id(context, run_id);
    run_id[6] = '\0';
    links.COMMANDS_Common_RunSendRunId(BEHAVIOUR_Commands(context), run_id);
    // Forced, because a phone that has just connected needs the counts even if they have not
    // changed since the last periodic report.
    BEHAVIOUR_Report_Storage_Content(context, true);
    COMMANDS_Post_Message(context, 55, nullptr, 0);
}

// The part of the state list that depends on the product: flying state, model, headlights or
// convertible animations, charger, automatic take-off and alerts. Settings, platform and acqcon
// may be null; the reports that need them are then left out.
void BEHAVIOUR_State_List_Platform(BEHAVIOUR_context_t *context)
{
    BehaviourLinks &links = BEHAVIOUR_Links();
    BEHAVIOUR_drone_state_t &drone = context->drone;
    COMMANDS_context_t *commands = BEHAVIOUR_Commands(context);
    const bool convertible = BEHAVIOUR_Convertible();
    SETTINGS_context_t *settings = context->project->settings;
    links.COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(commands, drone.flying_state, 1);
    if (convertible) {
        links.COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged(commands, drone.flight_mode,
                                                                        1);
        links.COMMANDS_Flitter_SendPilotingStateSoarelPlaneGearBoxChanged(commands,
                                                                          drone.gear_box_state);
    }
    // The model number comes from the settings' style on a nexa and from the platform's product
    // model on a convertible.
    if (settings != nullptr && idy_is_nexa())
        links.COMMANDS_Common_CommonSendProductModel(commands, settings->style);
    if (settings != nullptr && settings->platform != nullptr && convertible)
        links.COMMANDS_Common_CommonSendProductModel(commands, settings->platform->product_model);
    ACQCON_context_t *acqcon = context->project->acqcon;
    if (idy_is_nexa() && idy_get_nexatype() == NEXA_TYPE_HEADLIGHTS && acqcon != nullptr &&
        acqcon->hal != nullptr) {
        // A reference to the live HAL record, not a copy. The driver can be advancing the
        // animations on another thread meanwhile, so brightness and running state are read through
        // the HAL's functions.
        const HAL_headlights_t &h = acqcon->hal->HAL_command.headlights;
        links.COMMANDS_Common_HeadlightsSendIntensity(commands, HAL_headlights_brightness(&h, 0),
                                                      HAL_headlights_brightness(&h, 1));
        for (int32_t animation = 0; animation < 3; animation++)
            links.COMMANDS_Common_AnimationsSendStateList(
                commands, animation,
                static_cast<int32_t>(HAL_headlights_anim_running(&h.anims[animation])), 0);
    }
    if (convertible) {
        // The two tables are read in step and pair a phone animation number with its entry in
        // drone.animations. The order is not regular: for i = 2, animation 15 is sent with the
        // state in animations[3].
        static const int32_t ids[] = {13, 16, 15, 14};
        static const int slots[] = {0, 1, 3, 2};
        for (int i = 0; i < 4; i++)
            links.COMMANDS_Common_AnimationsSendStateList(commands, ids[i],
                                                          drone.animations[slots[i]], 0);
    }
    // Read afresh, so the context also holds the stored rate and intensity from here on.
    BEHAVIOUR_Send_Charger_Info(context, true);
    char text[SYS_PROP_VALUE_MAX];
    // The default "0" makes an unset property report the mode as off. Only the first character
    // counts: any text that does not start with '0' is reported as on.
    sys_prop_get("tamber.autotakeoff", text, "0");
    links.COMMANDS_Flitter_SendPilotingStateAutoTakeOffModeChanged(commands,
                                                                   text[0] == '0' ? 0 : 1);
    // The current alert word is passed through the handler of the engine's own message 73, so a
    // new phone hears the alerts by the same path as a change in flight.
    int32_t word = drone.alert_word;
    BEHAVIOUR_Lib_Nimbral_Message_Callback(context, 73, &word, sizeof word);
}

// Reports four of the six sensors, leaving out the GPS and the magnetometer, and then whether
// pictures can be taken.
void BEHAVIOUR_Send_Sensors_And_Picture_State(BEHAVIOUR_context_t *context)
{
    static const int32_t sensors[] = {BEHAVIOUR_SENSOR_IMU, BEHAVIOUR_SENSOR_BAROMETER,
                                      BEHAVIOUR_SENSOR_ULTRASOUND,
                                      BEHAVIOUR_SENSOR_VERTICAL_CAMERA};
    // Same order as sensors[], since one index serves both.
    static const char *const lines[] = {"|          IMU: %d", "|    Barometer: %d",
                                        "|   Ultrasound: %d", "|         VCam: %d"};
    APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "Send sensors state:");
    for (int i = 0; i < 4; i++) {
        // A set bit is logged as 1, a working sensor. With sensors at 0x1f, bit 5 is clear and the
        // VCam line shows 0.
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, lines[i],
                (context->drone.sensors >> sensors[i]) & 1u);
        BEHAVIOUR_Send_Sensor(context, sensors[i]);
    }
    // Picture state 0 with error 0 goes out while the vision driver runs, and state 2 with error 1
    // for any other answer.
    if (BEHAVIOUR_Links().VISION_Driver_Running(context) == 1)
        BEHAVIOUR_Links().COMMANDS_Flitter_SendMediaRecordStatePictureStateChangedV2(
            BEHAVIOUR_Commands(context), 0, 0);
    else
        BEHAVIOUR_Links().COMMANDS_Flitter_SendMediaRecordStatePictureStateChangedV2(
            BEHAVIOUR_Commands(context), 2, 1);
}
