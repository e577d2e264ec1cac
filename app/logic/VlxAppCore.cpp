/*
 * Creates the program's long-lived objects in the order they depend on each other, and offers a
 * one-off HTTP download. Start() goes from settings through device, storage, data and logic to the
 * request client, and stops at the first required step that fails, leaving a code in m_failure and
 * a text for the caller. Objects made up to then stay until the destructor takes them down. The
 * device texts at the end have fallbacks, so they also work when no device was read.
 */
#include "logic/VlxAppCore.h"

#include "device/DeviceInfo.h"
#include "logic/VlxAppLogicHost.h"
#include "logic/VlxAppLogicMarketplace.h"
#include "logic/VlxResMessageSource.h"
#include "logic/VlxUserInterface.h"
#include "platform/BuildVersion.h"
#include "platform/ResultCodes.h"
#include "protocol/CurlInternet.h"
#include "protocol/VwsPivraClient.h"
#include "settings/VlxConfigMgr.h"
#include "settings/VlxDeviceProfile.h"
#include "storage/VlxAppData.h"
#include "storage/VlxStorageMgrImpl.h"
#include "wire/SplitUrl.h"

namespace {

// The user agent's longest form.
constexpr size_t MaxUserAgent = 260;
// Pictures are small; a body beyond this is refused.
constexpr size_t MaxDownloadBytes = 8 * 1024 * 1024;

} // namespace

// Fills in only the version fields; Start() sets the product identifier, channel and service name
// itself, over whatever the options hold.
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
    // The data was built on the storage, so it goes first.
    m_data.reset();
    m_storage.reset();
}

// May be called only after Start() has created the storage; the pointer is not checked.
VlxStorageMgr& VlxAppCore::Storage() {
    return *m_storage;
}

bool VlxAppCore::Start(const Options& options, std::string& error) {
    const auto fail = [&](HResult code, const char* why) {
        // A code that does not itself report failure is replaced by hr::Fail, so m_failure holds a
        // failure whenever Start() returns false.
        m_failure = code.failed() ? code : HResult(hr::Fail);
        error = why;
        return false;
    };
    // The pointer is borrowed: Start() does not take ownership of a configuration passed in.
    m_config = options.config != nullptr ? options.config : &VlxConfigMgr::GetInstance();

    VlxAppSettings::Environment environment = options.environment;
    environment.productIdentifier = VlxAppLogicMarketplace::ProductIdentifier;
    environment.defaultChannel = VlxAppLogicMarketplace::DefaultChannel;
    environment.configServiceName = VlxAppLogicMarketplace::ConfigServiceName;
    m_settings = options.deviceUniqueId
                     ? std::make_unique<VlxAppSettings>(*m_config, environment,
                                                        *options.deviceUniqueId)
                     : std::make_unique<VlxAppSettings>(*m_config, environment);
    // A failed load does not stop the start.
    m_settings->Load().ignore();

    HResult telephony;
    if (options.readDevice) {
        m_device = std::make_unique<DeviceInfo>(VlxDeviceProfile::Load(*m_config));
        const HResult filled = m_device->Fill(DeviceInfo::Telephony::Without);
        if (filled.failed()) {
            return fail(filled, "cannot read the device information");
        }
        // Without a line the subscriber number is simply unknown, unless the
        // logic cannot work without it (checked once the logic exists).
        telephony = m_device->Fill(DeviceInfo::Telephony::With);
    }

    m_storage = options.volumeFile.empty()
                    ? std::make_unique<VlxStorageMgrImpl>()
                    : std::make_unique<VlxStorageMgrImpl>(options.volumeFile);
    const bool mounted = m_storage->isMounted();
    // Read before the mount check, so a file that was set aside is still known when the start
    // fails there.
    m_setAsideVolume = m_storage->setAsideFile();
    m_data = std::make_unique<VlxAppData>(*m_storage);
    if (!mounted) {
        return fail(hr::Fail, "cannot open the tag store");
    }
    const HResult initialised = m_data->Initialise();
    if (initialised.failed()) {
        return fail(initialised, "cannot open the tag store");
    }

    m_logic = std::make_unique<VlxAppLogicMarketplace>(m_host);
    if (telephony.failed() && m_logic->RequiresDeviceIdentity()) {
        // Lets this failure be told apart from the others that Start() reports.
        m_deviceUnidentified = true;
        return fail(telephony, "cannot identify the device");
    }
    VlxAppLogicVellixV2::RequestCipher cipher;
    if (!m_logic->DeriveRequestCipher(cipher)) {
        return fail(hr::Fail, "the request cipher settings are not usable");
    }
    const Text oem = m_host.GetOemInfo();
    // Without a caller's own text or a device, an OEM text of "Linux" gives "Linux/Linux (id)",
    // where id is the application identifier.
    m_userAgent = options.userAgent
                      ? *options.userAgent
                      : oem + u"/" + (m_device ? m_device->GetOsText() : Text(u"Linux")) + u" (" +
                            m_settings->GetApplicationIdentifier() + u")";
    // The limit covers a caller's own text as well, and is applied before the client and
    // Download() use it.
    m_userAgent.resize(text::boundedLength(m_userAgent, MaxUserAgent));
    const Text& agent = m_userAgent;
    m_client =
        std::make_unique<VwsPivraClient>(agent, cipher.level, std::span<const uint8_t>(cipher.key),
                                         std::span<const uint8_t, 8>(cipher.token));
    // A constructor returns no result code, so unusable settings show only through this check.
    if (!m_client->isValid()) {
        return fail(hr::Fail, "cannot create the request client");
    }
    m_client->SetApplicationIdentifier(m_settings->GetApplicationIdentifier());
    m_client->SetLanguage(options.language.empty() ? VlxResMessageSource::Program().LanguageCode()
                                                   : options.language);
    m_client->SetDeviceId(m_settings->GetDeviceIdText());
    // The OEM text stands in when the settings have no model name.
    m_client->SetDeviceModel(m_settings->GetDeviceModelName() ? m_settings->GetDeviceModelName()
                                                              : OptText(oem));
    m_client->SetUserAgent(agent);

    const HResult identity = m_logic->ComputeDeviceUniqueId();
    if (identity.failed()) {
        return fail(identity, "cannot read this machine's identity");
    }
    return true;
}

// Fills body only on success and leaves it untouched otherwise. Cancelling is checked before the
// connection, after it and before each chunk, so it takes effect between transport calls and not
// during one.
HResult VlxAppCore::Download(const Text& url, Cancellable cancellable, std::vector<uint8_t>& body) {
    const auto cancelled = [&] {
        return cancellable == Cancellable::Yes && m_logic && m_logic->IsCancelled();
    };
    Text host;
    Text path;
    Text query;
    uint16_t port = 0;
    HResult result = SplitUrl(url, nullptr, &host, &port, &path, &query);
    if (result.failed()) {
        return result;
    }
    if (cancelled()) {
        return hr::Abort;
    }
    CurlInternet transport(text::toUtf8(m_userAgent));
    result = transport.SetServer(text::toUtf8(host), port == 0 ? 80 : port);
    if (result.succeeded()) {
        result = transport.Connect();
    }
    VlxUserInterface& ui = m_host.GetUserInterface();
    // From here on there is no early return: failures travel in result to the cleanup at the end,
    // which switches the indicator off again.
    ui.SetConnectionIndicator(true);
    if (result.succeeded() && cancelled()) {
        result = hr::Abort;
    }
    if (result.succeeded()) {
        // The query is appended as SplitUrl delivers it, with no separator added here, and an
        // empty path becomes "/".
        const std::string target =
            text::toUtf8(path.empty() ? Text(u"/") : path) + text::toUtf8(query);
        result = transport.BeginGet(target, false);
    }
    // Success codes other than 200, such as 204, count as failures too.
    if (result.succeeded() && transport.GetStatusCode() != 200) {
        result = hr::Fail;
    }
    std::vector<uint8_t> received;
    // Room for ten chunks: 0x5000 is 20480 bytes and a chunk holds 2048.
    received.reserve(0x5000);
    while (result.succeeded()) {
        if (cancelled()) {
            result = hr::Abort;
            break;
        }
        uint8_t chunk[0x800];
        size_t read = 0;
        result = transport.Read(chunk, sizeof chunk, &read);
        // A successful read of zero bytes marks the end of the body, and result stays a success.
        if (result.failed() || read == 0) {
            break;
        }
        // Checked before the bytes are added, so received never grows past the limit. A body of
        // exactly 8388608 bytes is accepted, one byte more is refused.
        if (received.size() + read > MaxDownloadBytes) {
            result = hr::BufferOverflow;
            break;
        }
        received.insert(received.end(), chunk, chunk + read);
    }
    // Runs even when connecting failed. The outcomes are ignored so that result keeps the error
    // that ended the transfer.
    transport.EndRequest().ignore();
    transport.Disconnect().ignore();
    ui.SetConnectionIndicator(false);
    if (result.succeeded()) {
        body = std::move(received);
    }
    return result;
}

// Gives "Linux" both when no device was read and when the device has no OEM text to give.
Text VlxAppCore::OemInfo() const {
    Text text;
    return m_device && m_device->GetOemInfo(text).succeeded() ? text : Text(u"Linux");
}

OptText VlxAppCore::SerialNumber() const {
    Text text;
    return m_device && m_device->GetSerialNumber(text).succeeded() ? OptText(text) : std::nullopt;
}

// None can also follow a successful start, since a failed telephony read is tolerated when the
// logic does not need the device's identity.
OptText VlxAppCore::SubscriberNumber() const {
    Text text;
    return m_device && m_device->GetSubscriberNumber(text).succeeded() ? OptText(text)
                                                                       : std::nullopt;
}
