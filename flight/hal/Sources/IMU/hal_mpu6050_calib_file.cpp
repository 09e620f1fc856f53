/*
 * Reads a 54-byte factory calibration record through ozl_dev and turns it into the driver's
 * 18-float layout or into log lines. Both entry points take the raw bytes from read_file and pass
 * them to decode, which picks out each field by offset. Only the loader tests length and checksum
 * before it uses the values; the printer shows whatever could be read, so a rejected file can
 * still be inspected.
 */
#include <fcntl.h>
#include <string.h>

#include "Sources/IMU/hal_mpu6050.h"
#include "ozl/ozl_dev.h"

namespace
{

/* The file's fields, little-endian, in file order. */
struct calib_file {
    // Filled field by field, not by copying the bytes over it: with 4-byte float alignment the
    // struct is padded to 56 bytes, while the file has 54.
    uint16_t size;
    uint16_t version;
    float acc_offset[3];
    float acc_gain[3];
    float gyro_offset[3];
    float gyro_gain[3];
    uint16_t checksum;
};

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Assembles the bits by shifts, so the result does not depend on the host's byte order; memcpy
// moves them into the float without breaking aliasing rules.
float le_float(const uint8_t *p)
{
    uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

/* Reads at most the file's 54 bytes; the count read, -5 (no file) or -100 (close). */
int read_file(const char *path, uint8_t bytes[HAL_MPU6050_CALIB_FILE_SIZE])
{
    int fd = ozl_dev_open(path, O_RDONLY);
    if (fd < 0)
        return -5;
    int n = 0;
    // A read may return fewer bytes than asked, so it is repeated until the record is full. End of
    // file and a read error both end the loop, and the caller sees a short count.
    while (n < HAL_MPU6050_CALIB_FILE_SIZE) {
        ssize_t got =
            ozl_dev_read(fd, bytes + n, static_cast<size_t>(HAL_MPU6050_CALIB_FILE_SIZE - n));
        if (got <= 0)
            break;
        n += static_cast<int>(got);
    }
    // A failed close overrides the count, even when all bytes arrived.
    if (ozl_dev_close(fd) != 0)
        return -100;
    return n;
}

void decode(const uint8_t *b, calib_file *f)
{
    f->size = le16(b);
    f->version = le16(b + 2);
    // Four vectors of 12 bytes follow the two header words, at 4, 16, 28 and 40; the checksum
    // comes right after them at 52.
    for (int i = 0; i < 3; i++) {
        f->acc_offset[i] = le_float(b + 4 + 4 * i);
        f->acc_gain[i] = le_float(b + 16 + 4 * i);
        f->gyro_offset[i] = le_float(b + 28 + 4 * i);
        f->gyro_gain[i] = le_float(b + 40 + 4 * i);
    }
    f->checksum = le16(b + 52);
}

} // namespace

extern "C" {

int HAL_mpu6050_get_factory_calib_data_from_file(const char *path,
                                                 float calib[HAL_MPU6050_CALIB_FLOATS])
{
    uint8_t bytes[HAL_MPU6050_CALIB_FILE_SIZE] = {};
    int n = read_file(path, bytes);
    if (n < 0)
        return n;
    // From here to the checksum test, a failure leaves the caller's calib untouched.
    if (n < HAL_MPU6050_CALIB_FILE_SIZE) {
        OZL_LOG(HAL_mpu6050, 3, "MPU6050 calibration file has an invalid size");
        return -6;
    }
    // The checksum is the 16-bit sum, modulo 65536, of the 26 little-endian words before it.
    uint16_t sum = 0;
    for (int i = 0; i < 52; i += 2)
        sum = static_cast<uint16_t>(sum + le16(bytes + i));
    calib_file f;
    decode(bytes, &f);
    if (sum != f.checksum) {
        OZL_LOG(HAL_mpu6050, 3, "MPU6050 calibration file has an invalid checksum");
        return -6;
    }
    memset(calib, 0, HAL_MPU6050_CALIB_FLOATS * sizeof(float));
    for (int i = 0; i < 3; i++) {
        calib[HAL_MPU6050_CALIB_GYRO_OFFSET + i] = f.gyro_offset[i];
        calib[HAL_MPU6050_CALIB_GYRO_GAIN + i] = f.gyro_gain[i];
        calib[HAL_MPU6050_CALIB_ACC_OFFSET + i] = f.acc_offset[i];
        // The file has one gain per axis, so they go on the diagonal of the 3x3 matrix, at 9, 13
        // and 17; the memset left the other cells at 0.
        calib[HAL_MPU6050_CALIB_ACC_MATRIX + 4 * i] = f.acc_gain[i];
    }
    return 0;
}

int HAL_mpu6050_print_factory_calib_data(const char *path)
{
    // Zeroed first, so fields that a short file does not reach print as 0.
    uint8_t bytes[HAL_MPU6050_CALIB_FILE_SIZE] = {};
    int n = read_file(path, bytes);
    if (n == -5)
        OZL_LOG(HAL_mpu6050, 3, "Cannot Open File \"%s\"", path);
    if (n < 0)
        return n;
    calib_file f;
    decode(bytes, &f);
    const char *dashes = "----------------------------------------------\n";
    OZL_LOG(HAL_mpu6050, 6, "%s", dashes);
    OZL_LOG(HAL_mpu6050, 6, "     MPU FACTORY CALIB:\n");
    OZL_LOG(HAL_mpu6050, 6, " SIZE     = %8d\n", f.size);
    OZL_LOG(HAL_mpu6050, 6, " VERSION  = %8d = 0x%5X\n", f.version, f.version);
    OZL_LOG(HAL_mpu6050, 6, " CHECKSUM = %8d = 0x%5X\n", f.checksum, f.checksum);
    OZL_LOG(HAL_mpu6050, 6, " gyro_offset : %+2.5f ; %+2.5f ; %+2.5f\n",
            static_cast<double>(f.gyro_offset[0]), static_cast<double>(f.gyro_offset[1]),
            static_cast<double>(f.gyro_offset[2]));
    OZL_LOG(HAL_mpu6050, 6, " gyro_gain   : %+2.5f ; %+2.5f ; %+2.5f\n",
            static_cast<double>(f.gyro_gain[0]), static_cast<double>(f.gyro_gain[1]),
            static_cast<double>(f.gyro_gain[2]));
    OZL_LOG(HAL_mpu6050, 6, " acc_offset  : %+2.5f ; %+2.5f ; %+2.5f\n",
            static_cast<double>(f.acc_offset[0]), static_cast<double>(f.acc_offset[1]),
            static_cast<double>(f.acc_offset[2]));
    OZL_LOG(HAL_mpu6050, 6, " acc_gain    : %+2.5f ; %+2.5f ; %+2.5f\n",
            static_cast<double>(f.acc_gain[0]), static_cast<double>(f.acc_gain[1]),
            static_cast<double>(f.acc_gain[2]));
    OZL_LOG(HAL_mpu6050, 6, "%s", dashes);
    return 0;
}

} // extern "C"
