// The behaviour database's build settings (AZURN_DID_KEY, AZURN_DID_DIGEST).
extern "C" {
extern const char cBLMDIDKeySetting[];
extern const char cBLMDIDDigestSetting[];
const char cBLMDIDKeySetting[] = AZURN_DID_KEY;
const char cBLMDIDDigestSetting[] = AZURN_DID_DIGEST;
}
