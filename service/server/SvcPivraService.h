// The service's request handler: every Pivra endpoint of the client, the
// images the replies point at, and the plain pages behind the portal,
// search, terms and add-on addresses.
//
// Pivra requests are multipart POSTs under "/pivra/". Each must carry the
// crypt token of our cipher; the four identity fields and the uploaded
// signature are deciphered with it. Replies are XML documents under
// "vellixResponse"; failures the client should show come as the error
// element (status 200), protocol faults as an HTTP error status with the
// same element in the body.
//
// Thread-safe: the server calls it from all its threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "wire/CryptContext.h"
#include "service/catalogue/SvcCatalogue.h"
#include "service/server/SvcHttpServer.h"
#include "service/server/SvcPortal.h"
#include "service/server/SvcRecognitionQueue.h"
#include "service/server/SvcSettings.h"

class SvcXmlWriter;

class SvcPivraService : public SvcHttpServer::Handler {
public:
    // Null (with `error` set) when the settings' secrets give no usable key.
    static std::unique_ptr<SvcPivraService> create(const SvcSettings& settings,
                                                   SvcCatalogue& catalogue,
                                                   SvcRecognitionQueue& queue, std::string& error);

    SvcHttpResponse handle(const SvcHttpRequest& request) override;
    SvcHttpResponse refuse(unsigned status, const std::string& why) override;

    // Server limits that follow from the protocol: the largest signature of a
    // 12 s recording (enciphered, so rounded to blocks) with a margin, and a
    // body that holds it with the identity and request fields.
    static size_t maxFileBytes();
    static size_t maxBodyBytes();

    // The server options for these settings.
    static SvcHttpServer::Options serverOptions(const SvcSettings& settings);

    // The port the server really listens on, once started: with port 0 in the
    // settings the system picks one, and reply addresses must name it.
    void setListeningPort(unsigned port) { m_listeningPort.store(port); }

private:
    struct Identity {
        std::string service;
        std::string language;
        std::string deviceId;
        std::string deviceModel;
        std::string applicationIdentifier;
        std::string userAgent;
        std::string address; // the client's network address
    };
    struct ArtSizes {
        unsigned cover = 0;
        unsigned thumb = 0;
        unsigned icon = 0;
    };
    enum class Detail { List, Full };

    SvcPivraService(const SvcSettings& settings, SvcCatalogue& catalogue,
                    SvcRecognitionQueue& queue, std::unique_ptr<CryptContext> crypt);

    SvcHttpResponse pivra(const SvcHttpRequest& request, const std::string& endpoint);
    SvcHttpResponse requestConfig(const SvcForm& form, const Identity& id);
    SvcHttpResponse doRecognition(const SvcForm& form, const Identity& id);
    // Stores the row of a device that named no hardware, at its first tag.
    void rememberDevice(const Identity& id);
    SvcHttpResponse requestResults(const SvcForm& form, const Identity& id);
    SvcHttpResponse requestList(const SvcForm& form);
    SvcHttpResponse requestSmoid(const SvcForm& form);
    SvcHttpResponse requestAdvert(const SvcForm& form);

    SvcHttpResponse get(const SvcHttpRequest& request);
    SvcHttpResponse artImage(const SvcHttpRequest& request, uint32_t artId);
    SvcHttpResponse advertImage(const SvcHttpRequest& request, uint32_t advertId);
    SvcHttpResponse providerIcon(const SvcHttpRequest& request);

    HResult chartPage(uint32_t from, uint32_t count, SvcTrackPage& out);
    bool writeTrack(SvcXmlWriter& xml, uint32_t trackId, const ArtSizes& sizes, Detail detail);
    // The scaled image as Base64 (or empty), cached.
    std::string scaledBase64(const std::string& key, const std::string& bytes, unsigned w,
                             unsigned h, bool png);
    std::string absolute(const std::string& pathOrUrl) const;

    static SvcHttpResponse xmlReply(std::string document, unsigned status = 200);
    static SvcHttpResponse errorReply(uint32_t code, const std::string& message,
                                      unsigned status = 200);
    static ArtSizes artSizes(const SvcForm& form);
    static bool olderThan(const std::string& applicationIdentifier, const std::string& minVersion);

    SvcSettings m_settings;
    std::atomic<unsigned> m_listeningPort{0};
    SvcCatalogue& m_catalogue;
    SvcRecognitionQueue& m_queue;
    std::unique_ptr<CryptContext> m_crypt;
    SvcPortal m_portal;

    // Scaled images by (source, size, encoding), least recently used last.
    std::mutex m_cacheMutex;
    std::list<std::pair<std::string, std::string>> m_cacheOrder;
    std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator>
        m_cache;
    static constexpr size_t kCacheEntries = 512;
};
