// The service's configuration: where it listens, its limits, the values its
// configuration reply hands to clients, the operator's messages and the two
// secrets from which the request cipher's key and token are derived.
//
// Read from a plain "key = value" file (a line starting with '#' is a comment). Every value
// has a default, so a missing file gives a working service on loopback. The
// secrets are never printed: errors name the key, not the value.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/HResult.h"
#include "wire/PivraKeys.h"

struct SvcSettings {
    // Listening.
    std::string address = "127.0.0.1";
    uint16_t port = 8080;
    // Base of the addresses that replies carry (portal, search, art,
    // adverts); empty means "http://<address>:<port>".
    std::string publicUrl;

    // Where the catalogue and index are: a folder, or a postgresql://
    // address of the database several nodes share; empty: the command
    // line's --catalogue or the default folder. The address may carry a
    // password and is never printed.
    std::string catalogue;

    // Limits.
    unsigned httpThreads = 4;
    unsigned matchThreads = 2;
    unsigned maxConnections = 1024;
    unsigned maxConnectionsPerClient = 64;
    unsigned connectionTimeoutSeconds = 30;
    unsigned requestHeadSeconds = 5; // a request's head must arrive whole within this
    unsigned resultSeconds = 120;        // how long a recognition result is kept
    unsigned maxPendingResults = 200000; // recognitions kept, running or finished
    unsigned maxPendingPerDevice = 4;    // recognitions waiting or running for one device
    unsigned maxPendingPerAddress = 64;  // ... and for one client address
    unsigned chartSeconds = 10;          // how often the weekly chart is counted again

    // Values of the configuration reply.
    std::string appService = "cn=V1,cn=Recognition,cn=Vellix,cn=services";
    unsigned recordSeconds = 10;
    std::string chartList = "chart:weekly";
    std::string similarPrefix = "similar:";
    std::string advertFilter; // screens without adverts, e.g. "tag,tagit"
    bool artAsLinks = false;  // cover art as addresses instead of inline data

    // Operator messages. The notice is always sent when set; the upgrade
    // text is sent to clients older than minVersion (or to all when no
    // version is configured).
    std::string noticeMessage;
    std::string upgradeMessage;
    std::string minVersion; // "major.minor.build"
    std::string upgradeUrl; // exit address offered with a message
    std::string messageUrl; // launch address offered with a message
    std::string messageUrlYes;
    std::string messageUrlNo;

    // Secrets shared with the clients (see the key derivation of the client).
    std::array<uint8_t, 8> keyDerivationKey = pivra::DefaultKeyDerivationKey;
    std::array<uint8_t, 32> keyMaterial = pivra::DefaultKeyMaterial;

    // The base of reply addresses, without a trailing slash. Without a
    // public_url it names `listeningPort` when that is given (not 0), else `port`.
    std::string baseUrl(unsigned listeningPort = 0) const;

    // Reads a configuration file over the defaults. A missing file is not an
    // error when `mustExist` is false. `error` names the line that failed.
    [[nodiscard]] HResult load(const std::string& path, bool mustExist, std::string& error);
    // Applies one "key = value" setting; false for an unknown key or a bad value.
    bool set(const std::string& key, const std::string& value);

    // $XDG_CONFIG_HOME/vellix-service/service.conf
    static std::string defaultPath();
};
