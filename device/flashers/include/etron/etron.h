/* Access to the camera bridge through its UVC extension unit: bridge registers, the image
 * sensor's I2C bus and the serial EEPROM holding the bridge's firmware. Every call returns 0
 * (or a length) or a negative errno value; the handle stays usable after an error. */
#ifndef ETRON_ETRON_H
#define ETRON_ETRON_H

#include <linux/ioctl.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The UVC driver's extension-unit request record. */
#define ETRON_XU_UNIT 4
#define ETRON_XU_DATA_MAX 64
enum etron_xu_selector {
    ETRON_XU_SENSOR = 2,
    ETRON_XU_REGISTER = 3,
    ETRON_XU_EEPROM = 5,
};
struct etron_xu_control {
    uint32_t unit;
    uint32_t reserved;
    uint32_t selector;
    uint32_t size;
    uint8_t data[ETRON_XU_DATA_MAX]; /* the answer comes back in the same bytes */
};
#define VIDIOC_XU_S_CTRL _IOWR('V', 254, struct etron_xu_control)
#define VIDIOC_XU_G_CTRL _IOWR('V', 253, struct etron_xu_control)

/* Status bit of an answer: the bridge was busy, or the sensor did not acknowledge. */
#define ETRON_STATUS_BUSY 0x08

/* Bridge registers. */
#define ETRON_HW_EECLK 0x42
#define ETRON_HW_GPIO1_CONTROL 0x18
#define ETRON_HW_GPIO1_DATA 0x17
#define ETRON_FW_MAJOR 0x00
#define ETRON_FW_CHIP_VERSION 0x14

/* Sensor request flags. */
#define ETRON_I2C_ADDR16 0x01
#define ETRON_I2C_VALUE16 0x02

#define ETRON_EEPROM_TYPE_DEFAULT 2
#define ETRON_EEPROM_TYPE_MAX 9
#define ETRON_EEPROM_I2C_ADDR 0x50
#define ETRON_EEPROM_CLOCK_DIVIDER 59

struct etron_dev;

/* Opens the bridge read-only and reads its versions; -95 when they cannot be read. */
int etron_open(const char *device, struct etron_dev **handle);
/* Restores the EEPROM clock when enabled, closes and frees; *handle becomes NULL. */
void etron_close(struct etron_dev **handle);
/* Selects the EEPROM type (0 to 9); -22 above. */
int etron_set(struct etron_dev *dev, int eeprom_type);
/* The size of an EEPROM type in bytes; 0 (with a warning) for an unknown type. */
size_t etron_eeprom_size(int eeprom_type);

int etron_write_asic(struct etron_dev *dev, uint8_t reg, uint8_t value, int firmware);
int etron_read_asic(struct etron_dev *dev, uint8_t reg, uint8_t *value, int firmware);

/* Sensor registers; flags ETRON_I2C_ADDR16 and ETRON_I2C_VALUE16. -6 when not acknowledged. */
int etron_read_i2c(struct etron_dev *dev, uint8_t i2c_addr, int flags, uint16_t reg,
                   uint16_t *value);
int etron_write_i2c(struct etron_dev *dev, uint8_t i2c_addr, int flags, uint16_t reg,
                    uint16_t value);

/* Whole transfers of the selected EEPROM: the length, or a negative errno value. */
int etron_read_eeprom(struct etron_dev *dev, uint32_t offset, size_t length, uint8_t *buffer);
int etron_write_eeprom(struct etron_dev *dev, uint32_t offset, size_t length, const uint8_t *data);

#ifdef __cplusplus
}
#endif

#endif
