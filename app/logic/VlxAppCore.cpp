#include "logic/VlxAppCore.h"

#include "device/DeviceInfo.h"
#include "logic/VlxAppLogicHost.h"
#include "logic/VlxAppLogicMarketplace.h"
#include "logic/VlxResMessageSource.h"
#include "platform/BuildVersion.h"
#include "protocol/VwsPivraClient.h"
#include "settings/VlxConfigMgr.h"
#include "settings/VlxDeviceProfile.h"
#include "storage/VlxAppData.h"
#include "storage/VlxStorageMgrImpl.h"

VlxAppCore::Options VlxAppCore::ProgramOptions() {
    Options options;
    options.environment.versionMajor = build::VersionMajor;
    options.environment.versionMinor = build::VersionMinor;
    options.environment.versionBuild = build::VersionPatch;
    options.environment.buildTag = build::LabelText;
    return options;
}

VlxAppCore::VlxAppCore(VlxAppLogicHost& host) : m_host(host) {}

VlxAppCore::~VlxAppCore() {
    // The logic's requests end before the objects they use go.
    m_logic.reset();
    m_client.reset();
    m_data.reset();
    m_storage.reset();
}

VlxStorageMgr& VlxAppCore::Storage() {
    return *m_storage;
}

bool VlxAppCore::Start(const Options& options, std::string& error) {
    m_config = options.config != nullptr ? options.config : &VlxConfigMgr::GetInstance();

    VlxAppSettings::Environment environment = options.environment;
    environment.productIdentifier = VlxAppLogicMarketplace::ProductIdentifier;
    environment.defaultChannel = VlxAppLogicMarketplace::DefaultChannel;
    environment.configServiceName = VlxAppLogicMarketplace::ConfigServiceName;
    m_settings = options.deviceUniqueId
                     ? std::make_unique<VlxAppSettings>(*m_config, environment,
                                                        *options.deviceUniqueId)
                     : std::make_unique<VlxAppSettings>(*m_config, environment);
    m_settings->Load().ignore();

    if (options.readDevice) {
        m_device = std::make_unique<DeviceInfo>(VlxDeviceProfile::Load(*m_config));
        if (m_device->Fill(DeviceInfo::Telephony::Without).failed()) {
            error = "cannot read the device information";
            return false;
        }
        // Without a line the subscriber number is simply unknown.
        m_device->Fill(DeviceInfo::Telephony::With).ignore();
    }

    m_storage = options.volumeFile.empty()
                    ? std::make_unique<VlxStorageMgrImpl>()
                    : std::make_unique<VlxStorageMgrImpl>(options.volumeFile);
    const bool mounted = m_storage->isMounted();
    m_setAsideVolume = m_storage->setAsideFile();
    m_data = std::make_unique<VlxAppData>(*m_storage);
    if (!mounted || m_data->Initialise().failed()) {
        error = "cannot open the tag store";
        return false;
    }

    m_logic = std::make_unique<VlxAppLogicMarketplace>(m_host);
    VlxAppLogicVellixV2::RequestCipher cipher;
    if (!m_logic->DeriveRequestCipher(cipher)) {
        error = "the request cipher settings are not usable";
        return false;
    }
    const Text oem = m_host.GetOemInfo();
    const Text agent = options.userAgent
                           ? *options.userAgent
                           : oem + u"/" + (m_device ? m_device->GetOsText() : Text(u"Linux")) +
                                 u" (" + m_settings->GetApplicationIdentifier() + u")";
    m_client =
        std::make_unique<VwsPivraClient>(agent, cipher.level, std::span<const uint8_t>(cipher.key),
                                         std::span<const uint8_t, 8>(cipher.token));
    if (!m_client->isValid()) {
        error = "cannot create the request client";
        return false;
    }
    m_client->SetApplicationIdentifier(m_settings->GetApplicationIdentifier());
    m_client->SetLanguage(options.language.empty() ? VlxResMessageSource::Program().LanguageCode()
                                                   : options.language);
    m_client->SetDeviceId(m_settings->GetDeviceIdText());
    m_client->SetDeviceModel(m_settings->GetDeviceModelName() ? m_settings->GetDeviceModelName()
                                                              : OptText(oem));
    m_client->SetUserAgent(agent);

    if (m_logic->ComputeDeviceUniqueId().failed()) {
        error = "cannot read this machine's identity";
        return false;
    }
    return true;
}

Text VlxAppCore::OemInfo() const {
    Text text;
    return m_device && m_device->GetOemInfo(text).succeeded() ? text : Text(u"Linux");
}

OptText VlxAppCore::SerialNumber() const {
    Text text;
    return m_device && m_device->GetSerialNumber(text).succeeded() ? OptText(text) : std::nullopt;
}

OptText VlxAppCore::SubscriberNumber() const {
    Text text;
    return m_device && m_device->GetSubscriberNumber(text).succeeded() ? OptText(text)
                                                                       : std::nullopt;
}
