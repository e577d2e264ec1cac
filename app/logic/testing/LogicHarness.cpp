/*
 * Plays the program around the application logic for one test. Start writes the server address
 * into a real configuration store, starts the core over that store and runs the logic's start-up
 * check. From then on the logic calls the host methods, which answer with preset values or note
 * the call under m_mutex or in atomics, and the test reads the notes back as copies. The folders
 * are redirected in the constructor, so that is done before Start opens a store.
 */
#include "logic/testing/LogicHarness.h"

#include "storage/RecordStore.h"
#include "storage/VlxAppData.h"
#include "logic/VlxAppCore.h"
#include "logic/VlxAppLogicMarketplace.h"
#include "settings/VlxAppSettings.h"
#include "settings/VlxConfigMgrImpl.h"
#include "logic/VlxResMessageSource.h"
#include "platform/ResourceDir.h"
#include "settings/VlxResMgr.h"
#include "storage/VlxStorageMgrImpl.h"
#include "storage/VlxTrack.h"
#include "protocol/VwsPivraClient.h"

#include <cstdlib>

LogicHarness::LogicHarness() {
    // Everything the program keeps goes to this test's own folder.
    setenv("XDG_CONFIG_HOME", m_folder.path().c_str(), 1);
    // The environment belongs to the whole process, so the harness constructed last decides the
    // folder for all.
    setenv("XDG_DATA_HOME", m_folder.path().c_str(), 1);
}

LogicHarness::~LogicHarness() = default;

const VlxMessageSource& UsEnglishMessages() {
    // The tests read the US English messages whatever the machine's language.
    static VlxResMgr resources(paths::resourceDir(), 0x0409);
    // Static initialisation runs once, even with several threads calling, so the language is set
    // before a source is first handed out.
    static const bool loaded = resources.SetLanguage(0x0409).succeeded();
    static const VlxResMessageSource english(resources);
    (void)loaded;
    return english;
}

const VlxMessageSource& LogicHarness::GetMessages() { return UsEnglishMessages(); }

bool LogicHarness::Start(const std::string& serverAddress) {
    m_config = std::make_unique<VlxConfigMgrImpl>();
    // The address must be committed before the core starts, because the core is given this same
    // store.
    if (m_config->OpenGroup(VlxConfigMgr::GroupApplication).failed() ||
        m_config->SetText(u"pivrahost", text::fromUtf8(serverAddress)).failed() ||
        m_config->CommitGroup().failed()) {
        return false;
    }
    m_config->CloseGroup().ignore();

    VlxAppCore::Options options;
    options.config = m_config.get();
    options.environment.versionMajor = 1;
    options.environment.buildTag = u"test";
    DeviceUniqueIdBytes unique{};
    for (size_t i = 0; i < unique.size(); ++i) {
        // Gives the bytes A0, A1, A2 and so on, the same id in each run.
        unique[i] = static_cast<uint8_t>(0xA0 + i);
    }
    options.deviceUniqueId = unique;
    options.volumeFile = (m_folder.path() / "Vellix.db").string();
    options.readDevice = false;
    options.userAgent = Text(u"Test Phone/Linux (test)");
    std::string error;
    if (!m_core.Start(options, error)) {
        return false;
    }
    return m_core.Logic().StartupCheck().succeeded();
}

std::vector<std::string> LogicHarness::LaunchedUrls() const {
    std::lock_guard lock(m_mutex);
    return m_urls;
}

std::optional<uint32_t> LogicHarness::HandedOverRequest() const {
    std::lock_guard lock(m_mutex);
    return m_lastRequest;
}

std::unique_ptr<VlxTrack> LogicHarness::HandedOverTrack() const {
    std::lock_guard lock(m_mutex);
    // A copy, so the test can keep it while the logic hands over another track; null when none was
    // handed over.
    return m_lastTrack ? std::make_unique<VlxTrack>(*m_lastTrack) : nullptr;
}

// A database that cannot be opened counts as 0 just like an empty one, so 0 does not prove that it
// exists.
uint32_t LogicHarness::RecordCount(const Text& database) {
    std::unique_ptr<VlxStorageMgr::RecordStore> store;
    if (m_core.Storage()
            .OpenStore(database, 0, VlxStorageMgr::PropertyType::Unknown, &store,
                        VlxStorageMgr::ReadMode::Plain, VlxStorageMgr::SortDirection::Ascending)
            .failed() ||
        !store) {
        return 0;
    }
    const uint32_t count = store->GetRecordCount();
    store->Close().ignore();
    return count;
}

void LogicHarness::SetLastTag(uint32_t requestNumber, const VlxTrack& track) {
    std::lock_guard lock(m_mutex);
    // Number and track change under one lock, and only the latest hand-over is kept.
    m_lastRequest = requestNumber;
    m_lastTrack = std::make_unique<VlxTrack>(track);
}

HResult LogicHarness::LaunchUrl(const Text& url) {
    std::lock_guard lock(m_mutex);
    m_urls.push_back(text::toUtf8(url));
    return hr::Ok;
}

void LogicHarness::Vibrate(uint32_t) {
    ++m_vibrations;
}

HResult LogicHarness::Download(const Text&, std::vector<uint8_t>& body) {
    // Read without the lock, so a test sets downloadBody before the logic can ask for a download.
    if (!downloadBody) {
        return hr::Fail;
    }
    body = *downloadBody;
    return hr::Ok;
}

void LogicHarness::SetActivationHandler(std::function<void()> onActivated) {
    if (onActivated) {
        // Runs on the calling thread before this method returns, so the caller must be ready for
        // its handler when it registers it. An empty handler is ignored.
        onActivated(); // the user comes straight back
    }
}
