#pragma once
// The build variant of the application logic that the program instantiates:
// its product identifier, channel, configuration service, cipher secrets and
// device identifier. The secrets and the server address are settings (their
// defaults are shared with the recognition service); they are never shown.

#include "logic/VlxAppLogicVellixV2.h"

class VlxAppLogicMarketplace final : public VlxAppLogicVellixV2 {
public:
    static constexpr const char16_t* ProductIdentifier = u"VellixId_Halvane_Zelt";
    static constexpr const char16_t* DefaultChannel = u"MSFT";
    static constexpr const char16_t* ConfigServiceName =
        u"cn=V4,cn=Config,cn=Dunmere,cn=VellixiD,cn=services";
    static constexpr int32_t CipherLevel = 1;
    // The application data of the device identifier.
    static constexpr const char16_t* DeviceIdApplication = u"Marketplace";

    explicit VlxAppLogicMarketplace(VlxAppLogicHost& host);

    Text GetProductIdentifier() const override { return ProductIdentifier; }
    Text GetDefaultChannel() const override { return DefaultChannel; }
    Text GetDefaultServerHost() const override;
    Text GetConfigServiceName() const override { return ConfigServiceName; }
    int32_t GetCipherLevel() const override { return CipherLevel; }
    const uint8_t* GetKeyDerivationKey(uint32_t& length) const override;
    const uint8_t* GetKeyMaterial(uint32_t& length) const override;
    HResult ComputeDeviceUniqueId() override;
    bool RequiresDeviceIdentity() const override { return false; }
    bool RequiresSubscriberNumber() const override { return true; }

    // "03020100-0504-0706-0809-0A0B0C0D0E0F-10111213" for the bytes 00..13:
    // the first 16 bytes as a GUID, then the last 4, in upper case.
    static Text FormatDeviceUniqueId(const DeviceUniqueIdBytes& bytes);

private:
    VlxAppLogicHost& m_host;
};
