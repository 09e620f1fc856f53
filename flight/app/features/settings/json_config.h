/* The persistent store behind the user settings: a defaults document and a user document,
 * addressed by dotted keys ("section.key"). Every successful write saves the whole user
 * document; a failed save keeps the old file. Messages go to the log under "LIBCONFIG". */
#pragma once

#include <stddef.h>

class JsonConfig;

enum {
    JSON_CONFIG_OK = 0,
    JSON_CONFIG_ERR_WRITE_KEY = -995,
    JSON_CONFIG_ERR_READ_KEY = -996,
    JSON_CONFIG_ERR_TOO_DEEP = -997,
    JSON_CONFIG_ERR_PARSE = -998,
    JSON_CONFIG_ERR_OPEN = -999,
    JSON_CONFIG_ERR_KIND = -1000,
};

/* Board paths. The handle comes back even when an error was stored; the caller then destroys
 * it. */
JsonConfig *json_config_create(const char *defaults_path, const char *user_path, int *error);
void json_config_destroy(JsonConfig *config);

/* Getters only ever store a non-zero code into error, which the caller clears first. */
int json_config_get_int(JsonConfig *config, const char *key, int *error);
float json_config_get_float(JsonConfig *config, const char *key, int *error);
bool json_config_get_bool(JsonConfig *config, const char *key, int *error);
/* Copies at most size - 1 bytes and terminates; the buffer is untouched on an error. */
void json_config_get_string(JsonConfig *config, const char *key, char *buffer, size_t size,
                            int *error);

/* Only keys the user document already holds; 0 or -995, the tree and file unchanged then. */
int json_config_set_int(JsonConfig *config, int value, const char *key);
int json_config_set_float(JsonConfig *config, float value, const char *key);
/* True only for 1. */
int json_config_set_bool(JsonConfig *config, int value, const char *key);
int json_config_set_string(JsonConfig *config, const char *value, const char *key);

/* The defaults' value of the key into the user document: 0, -996, -1000 or -995. */
int json_config_reset_float(JsonConfig *config, const char *key);
int json_config_reset_bool(JsonConfig *config, const char *key);
