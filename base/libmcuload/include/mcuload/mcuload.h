/* Access to an accessory's microcontroller over its USB serial link: the boot loader's
 * firmware check and write, the start of the firmware, and the running firmware's link. */
#ifndef MCULOAD_MCULOAD_H
#define MCULOAD_MCULOAD_H
#ifdef __cplusplus
extern "C" {
#endif

/* A descriptor of the accessory's serial link (read-write), or negative on failure. */
int mcul_open_device(int accessory);
/* Non-zero when the boot loader's firmware differs from the file and must be written. */
int mcul_check_firmware_from(int accessory, const char *firmware_path);
/* Writes the file into the boot loader's device; 0 or negative. */
int mcul_flash_from(int accessory, const char *firmware_path);
/* Leaves the boot loader and starts the firmware; 0 or negative. */
int mcul_jump_to_firmware(int accessory);

#ifdef __cplusplus
}
#endif
#endif
