#pragma once
// The one object through which the front ends start every long request: a
// tag, the tag chart, similar tracks, a track's links, an advert, the
// configuration, set-up and the check for a newer version. It owns the locks
// that serialise them, the cancel flags that stop them and the translation of
// failures into the user's messages. Not for: drawing, navigation or storing
// anything beyond what a request brings back.
//
// Results: 0 success; 1 handled (a failure was reported, or the request ended
// as the user chose); 2 nothing found; 0x80004004 cancelled; other codes are
// failures (see HResult.h and the message table).

#include "platform/HResult.h"
#include "platform/Text.h"

#include <cstdint>
#include <memory>
#include <vector>

class VlxTrack;
class VlxPivraConfigHandler;
class WmImage;

class VlxAppLogic {
public:
    // Tag phases, reported through the callback of Tag.
    static constexpr uint32_t PhaseRecording = 0;
    static constexpr uint32_t PhaseSending = 1;
    static constexpr uint32_t PhaseWaiting = 2;
    static constexpr uint32_t PhaseMatched = 3;
    static constexpr uint32_t PhaseFailed = 5;
    using PhaseCallback = void (*)(void* context, uint32_t phase);

    // Screens that can carry an advert (bits, as the advert request names them).
    static constexpr uint32_t AdvertHome = 1;
    static constexpr uint32_t AdvertList = 2;
    static constexpr uint32_t AdvertTag = 4;
    static constexpr uint32_t AdvertTagIt = 8;
    static constexpr uint32_t AdvertChart = 16;
    static constexpr uint32_t AdvertBrain = 32;

    virtual ~VlxAppLogic() = default;

    virtual Text GetProductIdentifier() const = 0;
    virtual Text GetDefaultChannel() const = 0;
    virtual Text GetDefaultServerHost() const = 0;
    virtual Text GetConfigServiceName() const = 0;
    virtual int32_t GetCipherLevel() const = 0;
    virtual const uint8_t* GetKeyDerivationKey(uint32_t& length) const = 0;
    virtual const uint8_t* GetKeyMaterial(uint32_t& length) const = 0;
    virtual HResult ComputeDeviceUniqueId() = 0;
    virtual bool RequiresDeviceIdentity() const = 0;
    virtual bool RequiresSubscriberNumber() const = 0;
    virtual bool NeedsSetup() = 0;
    virtual HResult StartupCheck() = 0;
    virtual HResult Setup() = 0;
    virtual HResult EnsureConfiguration() = 0;
    virtual HResult Tag(PhaseCallback callback, void* context) = 0;
    virtual HResult GetTagChart() = 0;
    virtual HResult GetSimilar(uint32_t trackId) = 0;
    virtual HResult FetchTrackLinks(VlxTrack& track) = 0;
    virtual HResult CheckForUpgrade() = 0;
    // The advert for a screen: its image decoded (none when the advert has no
    // image), its text and its link.
    virtual HResult FetchAdvert(uint32_t screen, uint32_t frameWidth, uint32_t frameHeight,
                                uint32_t trackId, std::unique_ptr<WmImage>& image, OptText& text,
                                OptText& location) = 0;
    virtual uint32_t GetLastListCount() const = 0;
    virtual bool Cancel() = 0;
    virtual bool IsCancelled() const = 0;
    enum class Block { No, Yes };
    virtual void WaitForIdle(Block block) = 0;
    virtual HResult ConnectToServer(const Text& host, uint16_t port) = 0;
    virtual HResult SendConfigRequest(VlxPivraConfigHandler& handler) = 0;
    virtual uint32_t ShowSetupError(uint32_t code) = 0;
};
