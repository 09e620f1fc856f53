// USB identifiers of the product and its accessories.
#pragma once

// The maker's vendor identifier; the product's own identifiers follow the hardware.
constexpr unsigned USB_VENDOR_ID = BOARD_USB_VENDOR_ID;
constexpr unsigned USB_PRODUCT_BASE = 0x0900;
// An accessory's microcontroller running its firmware.
constexpr unsigned USB_ACCESSORY_PRODUCT_ID = 0x0920;
