/* What the handlers call in other features: the state commands to the phone, the flight log,
 * vision and photographs, mass storage and the remote. Every call goes through one replaceable
 * object, so tests record them. */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Declared by name only, since the methods below handle these contexts just as pointers; whoever
   includes this header does not pull in the other features' headers. The behaviour context is the
   first argument of the feature and remote rows. Their bodies follow its project pointer to the
   recorder, the storages or the remote, so a handler need not know where those live. */
struct BEHAVIOUR_context_t;
/* First argument of each row in the phone list. The generated forwarders pass it on as it is,
   without a null test, so the caller obtains it first; the handlers do so with
   BEHAVIOUR_Commands(context). */
struct COMMANDS_context_t;
/* Needed by the two BLE methods only, which receive it from the caller and do not look it up
   through a behaviour context. */
struct NETWORK_context_t;
/* Handed in by the caller as well: the USB cable handling, for example, takes it from
   context->project->timers and uses the same pointer to set and to clear its timers. */
struct TIMERS_context_t;
/* Target of ACQCON_Post_Message. The caller must have it already, because the method takes no
   behaviour context from which it could be found. */
struct ACQCON_context_t;

/* X(name, parameters, arguments). */
/* The state senders of the commands feature. */
#define BEHAVIOUR_PHONE_LINKED(X)                                                                  \
    X(COMMANDS_Flitter_SendPilotingStateFlyingStateChanged,                                        \
      (struct COMMANDS_context_t * c, int32_t state, int force), (c, state, force))                \
    X(COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged,                                   \
      (struct COMMANDS_context_t * c, int32_t mode, int force), (c, mode, force))                  \
    X(COMMANDS_Flitter_SendPilotingSettingsStateMaxTiltChanged,                                    \
      (struct COMMANDS_context_t * c, float current), (c, current))                                \
    X(COMMANDS_Common_CommonSendBatteryState, (struct COMMANDS_context_t * c, uint8_t percent),    \
      (c, percent))                                                                                \
    X(COMMANDS_Common_SettingsSendCountry, (struct COMMANDS_context_t * c, const char *code),      \
      (c, code))                                                                                   \
    X(COMMANDS_Common_ChargerSendChargingInfo,                                                     \
      (struct COMMANDS_context_t * c, int32_t phase, int32_t rate, uint8_t intensity,              \
       uint8_t time),                                                                              \
      (c, phase, rate, intensity, time))                                                           \
    X(COMMANDS_Flitter_SendPilotingStateSoarelPlaneGearBoxChanged,                                 \
      (struct COMMANDS_context_t * c, int32_t state), (c, state))                                  \
    X(COMMANDS_Flitter_SendPilotingStateFlatTrimChanged, (struct COMMANDS_context_t * c), (c))     \
    X(COMMANDS_Flitter_SendPilotingStateAutoTakeOffModeChanged,                                    \
      (struct COMMANDS_context_t * c, uint8_t state), (c, state))                                  \
    X(COMMANDS_Flitter_SendPilotingStateAlertStateChanged,                                         \
      (struct COMMANDS_context_t * c, int32_t state), (c, state))                                  \
    X(COMMANDS_Flitter_SendMediaRecordStatePictureStateChanged,                                    \
      (struct COMMANDS_context_t * c, int32_t state, uint8_t storage), (c, state, storage))        \
    X(COMMANDS_Flitter_SendMediaRecordStatePictureStateChangedV2,                                  \
      (struct COMMANDS_context_t * c, int32_t state, int32_t error), (c, state, error))            \
    X(COMMANDS_Flitter_SendMediaRecordEventPictureEventChanged,                                    \
      (struct COMMANDS_context_t * c, int32_t event, int32_t error), (c, event, error))            \
    X(COMMANDS_Flitter_SendPilotingSettingsStateMaxAltitudeChanged,                                \
      (struct COMMANDS_context_t * c, float current), (c, current))                                \
    X(COMMANDS_Flitter_SendSpeedSettingsStateMaxPlaneModeRotationSpeedChanged,                     \
      (struct COMMANDS_context_t * c, float current), (c, current))                                \
    X(COMMANDS_Flitter_SendSpeedSettingsStateMaxVerticalSpeedChanged,                              \
      (struct COMMANDS_context_t * c, float current), (c, current))                                \
    X(COMMANDS_Flitter_SendSpeedSettingsStateMaxRotationSpeedChanged,                              \
      (struct COMMANDS_context_t * c, float current, float maximum), (c, current, maximum))        \
    X(COMMANDS_Flitter_SendSpeedSettingsStateMaxHorizontalSpeedChanged,                            \
      (struct COMMANDS_context_t * c, float current), (c, current))                                \
    X(COMMANDS_Flitter_SendSettingsStateCutOutModeChanged,                                         \
      (struct COMMANDS_context_t * c, uint8_t enable), (c, enable))                                \
    X(COMMANDS_Flitter_SendPilotingSettingsStateBankedTurnChanged,                                 \
      (struct COMMANDS_context_t * c, uint8_t state), (c, state))                                  \
    X(COMMANDS_Common_CommonSendCurrentDate, (struct COMMANDS_context_t * c, const char *date),    \
      (c, date))                                                                                   \
    X(COMMANDS_Common_CommonSendCurrentTime, (struct COMMANDS_context_t * c, const char *time),    \
      (c, time))                                                                                   \
    X(COMMANDS_Common_SettingsSendProductName, (struct COMMANDS_context_t * c, const char *name),  \
      (c, name))                                                                                   \
    X(COMMANDS_Common_SettingsSendAutoCountry, (struct COMMANDS_context_t * c, uint8_t automatic), \
      (c, automatic))                                                                              \
    X(COMMANDS_Common_SettingsSendProductSerialHigh,                                               \
      (struct COMMANDS_context_t * c, const char *text), (c, text))                                \
    X(COMMANDS_Common_SettingsSendProductSerialLow,                                                \
      (struct COMMANDS_context_t * c, const char *text), (c, text))                                \
    X(COMMANDS_Common_SettingsSendProductVersion,                                                  \
      (struct COMMANDS_context_t * c, const char *hardware, const char *software),                 \
      (c, hardware, software))                                                                     \
    X(COMMANDS_Common_SettingsSendResetChanged, (struct COMMANDS_context_t * c), (c))              \
    X(COMMANDS_Common_SettingsSendAllSettingsChanged, (struct COMMANDS_context_t * c), (c))        \
    X(COMMANDS_Common_QXLibsVersionsSendDeviceLibQXCommandsVersion,                                \
      (struct COMMANDS_context_t * c, const char *version), (c, version))                          \
    X(COMMANDS_Common_CommonSendAllStatesChanged, (struct COMMANDS_context_t * c), (c))            \
    X(COMMANDS_Common_CommonSendMassStorageState,                                                  \
      (struct COMMANDS_context_t * c, uint8_t id, const char *name), (c, id, name))                \
    X(COMMANDS_Common_CommonSendMassStorageInfoState,                                              \
      (struct COMMANDS_context_t * c, uint8_t id, uint32_t size, uint32_t used, uint8_t plugged,   \
       uint8_t full, uint8_t internal),                                                            \
      (c, id, size, used, plugged, full, internal))                                                \
    X(COMMANDS_Common_CommonSendSensorsState,                                                      \
      (struct COMMANDS_context_t * c, int32_t sensor, uint8_t state), (c, sensor, state))          \
    X(COMMANDS_Common_HeadlightsSendIntensity,                                                     \
      (struct COMMANDS_context_t * c, uint8_t left, uint8_t right), (c, left, right))              \
    X(COMMANDS_Common_CommonSendProductModel, (struct COMMANDS_context_t * c, int32_t model),      \
      (c, model))                                                                                  \
    X(COMMANDS_Common_AnimationsSendStateList,                                                     \
      (struct COMMANDS_context_t * c, int32_t animation, int32_t state, int32_t error),            \
      (c, animation, state, error))                                                                \
    X(COMMANDS_Common_AccessorySendSupportedAccessoriesList,                                       \
      (struct COMMANDS_context_t * c, int32_t accessory), (c, accessory))                          \
    X(COMMANDS_Common_AccessorySendAccessoryConfig,                                                \
      (struct COMMANDS_context_t * c, int32_t accessory, int32_t error), (c, accessory, error))    \
    X(COMMANDS_Common_RunSendRunId, (struct COMMANDS_context_t * c, const char *run_id),           \
      (c, run_id))                                                                                 \
    X(COMMANDS_Common_CommonSendMassStorageContent,                                                \
      (struct COMMANDS_context_t * c, uint8_t id, uint16_t photos, uint16_t videos, uint16_t puds, \
       uint16_t crash_logs),                                                                       \
      (c, id, photos, videos, puds, crash_logs))                                                   \
    X(COMMANDS_Common_CommonSendMassStorageContentForCurrentRun,                                   \
      (struct COMMANDS_context_t * c, uint8_t id, uint16_t photos, uint16_t videos,                \
       uint16_t raws),                                                                             \
      (c, id, photos, videos, raws))

/* The flight-log recorder (posted to its mailbox, or set directly), photographs, mass storage. */
#define BEHAVIOUR_FEATURES_LINKED(X)                                                               \
    X(NAVDATA_Post_SetData,                                                                        \
      (struct BEHAVIOUR_context_t * b, int32_t item, const void *data, size_t size),               \
      (b, item, data, size))                                                                       \
    X(NAVDATA_Post_Start, (struct BEHAVIOUR_context_t * b, int32_t storage, int32_t origin),       \
      (b, storage, origin))                                                                        \
    X(NAVDATA_Post_Stop, (struct BEHAVIOUR_context_t * b), (b))                                    \
    X(NAVDATA_Post_Dev_Style, (struct BEHAVIOUR_context_t * b, uint32_t style), (b, style))        \
    X(NAVDATA_Post_Dev_Accessory, (struct BEHAVIOUR_context_t * b, uint32_t code), (b, code))      \
    X(NAVDATA_Post_Controller_Type, (struct BEHAVIOUR_context_t * b, const char *text), (b, text)) \
    X(NAVDATA_Post_Controller_Name, (struct BEHAVIOUR_context_t * b, const char *text), (b, text)) \
    X(NAVDATA_Set_Controller_Name, (struct BEHAVIOUR_context_t * b, const char *text), (b, text))  \
    X(NAVDATA_Set_Controller_Type, (struct BEHAVIOUR_context_t * b, const char *text), (b, text))  \
    X(VISION_Take_Picture, (struct BEHAVIOUR_context_t * b, int32_t storage), (b, storage))        \
    X(MassStorage_Refresh_List, (struct BEHAVIOUR_context_t * b), (b))                             \
    X(MassStorage_Clear_Run_Media, (struct BEHAVIOUR_context_t * b), (b))

/* The handheld remote's driver and its mappers (mode 1 the quad mapper, 2 the plane mapper). */
#define BEHAVIOUR_REMOTE_LINKED(X)                                                                 \
    X(RC_Driver_Set_Alert_State, (struct BEHAVIOUR_context_t * b, int32_t state), (b, state))      \
    X(mapper_set_button_mapping,                                                                   \
      (struct BEHAVIOUR_context_t * b, int mode, int action, uint32_t buttons),                    \
      (b, mode, action, buttons))                                                                  \
    X(mapper_set_axis_mapping,                                                                     \
      (struct BEHAVIOUR_context_t * b, int mode, int action, int axis, uint32_t buttons),          \
      (b, mode, action, axis, buttons))                                                            \
    X(mapper_send_mappings, (struct BEHAVIOUR_context_t * b, int mode), (b, mode))                 \
    X(mapper_reset, (struct BEHAVIOUR_context_t * b, int mode), (b, mode))

/* The mass-storage feature's storage record. */
typedef struct MassStorage_info_t MassStorage_info_t;

/* The base class is the working implementation, not an abstract interface: a subclass may override
   just the calls it wants to observe and inherits the real ones for the rest. It has no data
   members, so an instance carries no state between calls. MassStorage_Read_Record is the exception
   among the methods, since it is not virtual: it only checks a size and copies bytes, and a
   replacement object reads records in the same way. The methods share names with the free
   functions they call, so a body must write :: before such a call. */
class BehaviourLinks
{
  public:
    /* Virtual so that a subclass deleted through a BehaviourLinks pointer is destroyed completely.
       BEHAVIOUR_Set_Links deletes neither the old object nor the new one; that stays with their
       owner. */
    virtual ~BehaviourLinks() = default;

/* Turns one row of a list into one virtual method. The row for
   COMMANDS_Common_CommonSendBatteryState becomes a virtual int method taking (struct
   COMMANDS_context_t * c, uint8_t percent). The third part of the row, the bare argument names, is
   not used here; it serves the forwarders, which need it to pass the parameters on. Each row
   yields an int result, so a function that returns nothing cannot be forwarded from the phone list
   and needs a body of its own, as the recorder's posts have. */
#define BEHAVIOUR_LINK_DECLARE(name, params, args) virtual int name params;
    /* The three lists are declared alike but defined differently. A new row in the phone list gets
       its body from the forwarding macro, provided a free function of the same name takes the same
       arguments and returns a value that fits an int. A new row in the feature or remote list also
       needs a body written in behaviour_links.cpp, or the program fails to link, because a virtual
       method must be defined. Overrides in subclasses must follow whenever a row's parameters
       change; marking them override lets the compiler catch a mismatch, which would otherwise
       become a separate method that handlers never reach. */
    BEHAVIOUR_PHONE_LINKED(BEHAVIOUR_LINK_DECLARE)
    BEHAVIOUR_FEATURES_LINKED(BEHAVIOUR_LINK_DECLARE)
    BEHAVIOUR_REMOTE_LINKED(BEHAVIOUR_LINK_DECLARE)
#undef BEHAVIOUR_LINK_DECLARE

    /* The timers and the acquisition control's mailbox. */
    virtual void TIMERS_Set_Periodic(struct TIMERS_context_t *timers, int32_t id, uint64_t ms);
    /* The time is in milliseconds: the USB cable handling passes 1000 after plugging in and 7000
       after unplugging. There is no result, so a caller learns nothing about a timer that could
       not be set. */
    virtual void TIMERS_Set_Oneshot(struct TIMERS_context_t *timers, int32_t id, uint64_t ms);
    /* Takes the id under which the timer was set. Ids are plain numbers shared by the handlers
       that use the same timers context, so a new timer must not take a number in use, such as 9 to
       12 for the battery and the USB cable. */
    virtual void TIMERS_Clear(struct TIMERS_context_t *timers, int32_t id);
    /* The size counts the bytes at data. No result comes back, so a caller cannot tell whether the
       message was taken. */
    virtual void ACQCON_Post_Message(struct ACQCON_context_t *acqcon, int32_t id, const void *data,
                                     uint32_t size);

    /* The friendly name and the end of the connection sequence, to the BLE relay. */
    virtual int network_BLE_send_friendlyName(const char *name, struct NETWORK_context_t *network);
    /* Returns nothing, unlike the friendly name, whose int result is handed back to the caller. */
    virtual void network_BLE_connectionComplete_callback(struct NETWORK_context_t *network);

    /* Queries of the other features. */
    /* 0 with the storage chosen for a flight-log run, -1 when none is available. */
    virtual int MassStorage_Pick_Available(struct BEHAVIOUR_context_t *b, int32_t *storage);
    /* The storage record a mass-storage message carries; false when it cannot be read. */
    bool MassStorage_Read_Record(const void *data, int32_t size, MassStorage_info_t *out);
    /* 0 with the current storage's record and media counts, -1 when there is none. */
    virtual int MassStorage_Current_Info(struct BEHAVIOUR_context_t *b, MassStorage_info_t *out);
    /* The current run's media that can still be read, by kind. */
    virtual void MassStorage_Run_Media_Count(struct BEHAVIOUR_context_t *b, uint32_t *photos,
                                             uint32_t *videos, uint32_t *raws);
    /* 1 while the vision driver runs. */
    virtual int VISION_Driver_Running(struct BEHAVIOUR_context_t *b);
    /* 1 while the handheld remote is connected. */
    virtual int RC_Driver_Connected(struct BEHAVIOUR_context_t *b);
    /* The 6 characters of the current run id, with a terminating zero. */
    virtual void NAVDATA_Run_Id(struct BEHAVIOUR_context_t *b, char run_id[7]);
};

/* The object in use (never null). */
BehaviourLinks &BEHAVIOUR_Links();
/* Replaces it (null restores the program's own); returns the previous one. */
BehaviourLinks *BEHAVIOUR_Set_Links(BehaviourLinks *links);
