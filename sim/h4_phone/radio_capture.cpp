#include "radio_capture.h"

#include "azurn_hcidump.h"
#include "azurn_result.h"

namespace sim_h4
{

namespace
{

// As the stack's transport hands a packet to the capture: sent is to the controller.
void write(const azurn_testing::HciRecord &r)
{
    // The vendor boot's bytes outside H4 have no place in an H4 capture.
    if (r.kind == azurn_testing::HciRecord::Kind::Raw)
        return;
    azurn_testing::Bytes bytes = r.bytes;
    BLM_BUF buf;
    BLM_Buf_Reset(&buf, bytes.data(), static_cast<uint32_t>(bytes.size()));
    buf.b_datalen = static_cast<uint32_t>(bytes.size());
    Azurn_HciDump_Data(r.dir == azurn_testing::HciRecord::Dir::FromController ? HCIDUMP_DIR_RECEIVED
                                                                              : HCIDUMP_DIR_SENT,
                       &buf);
}

} // namespace

RadioCapture::RadioCapture(azurn_testing::FakeController &fake, const std::string &path)
    : fake_(fake)
{
    Azurn_HciDump_AzurnInit();
    open_ = Azurn_HciDump_Start(0, path.c_str()) == AZURN_RES_OK && Azurn_HciDump_isStarted(0) == 1;
    if (open_)
        fake_.on_record(write);
}

RadioCapture::~RadioCapture()
{
    if (!open_)
        return;
    fake_.on_record(nullptr);
    Azurn_HciDump_Stop(0);
}

} // namespace sim_h4
