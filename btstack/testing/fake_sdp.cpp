// Stands in for the SDP client's attribute readers until SDP is built: an unsigned attribute
// is a data element of one (0x08) or two (0x09) bytes; a text attribute is the data itself.
#include <cstdint>

extern "C" {
typedef void (*BTS_TEXT_ATTRIBUTE_CB)(const char *text, uint32_t length, uint16_t userHandle);

uint16_t BtS_API_ExtractPNPAttidValue(const uint8_t *attributes, uint16_t)
{
    if (attributes == nullptr)
        return 0xFFFF;
    if (attributes[0] == 0x08)
        return attributes[1];
    if (attributes[0] == 0x09)
        return static_cast<uint16_t>(attributes[1] << 8 | attributes[2]);
    return 0xFFFF;
}

static void text(const uint8_t *data, uint32_t length, BTS_TEXT_ATTRIBUTE_CB callback, uint16_t user)
{
    callback(reinterpret_cast<const char *>(data), length, user);
}

void BtS_API_ParseServiceDescriptionServiceSearchAttributeResponse(const uint8_t *data, uint32_t length,
                                                                    BTS_TEXT_ATTRIBUTE_CB callback,
                                                                    uint16_t user)
{
    text(data, length, callback, user);
}

void BtS_API_ParseDocumentationURLServiceSearchAttributeResponse(const uint8_t *data, uint32_t length,
                                                                  BTS_TEXT_ATTRIBUTE_CB callback,
                                                                  uint16_t user)
{
    text(data, length, callback, user);
}

void BtS_API_ParseClientExecutableURLServiceSearchAttributeResponse(const uint8_t *data, uint32_t length,
                                                                     BTS_TEXT_ATTRIBUTE_CB callback,
                                                                     uint16_t user)
{
    text(data, length, callback, user);
}
}

// SDP's L2CAP side: incoming channels are refused.
extern "C" uint32_t BtS_L2CAP_ConnectCB(uint8_t, void **, void **)
{
    return 0;
}
