#pragma once
// The program's grouped view of its per-user configuration store. A caller
// selects one group (one key under the application's key) with OpenGroup and
// then reads, writes and deletes typed values by name in it; exactly one
// group is current at a time. Not for bulk data: tags and lists live in the
// record store.
//
// Every operation returns a result code: 0 success, 0x8007xxxx a store error
// (0x80070002 a missing value, 0x80070006 no group open, 0x8007000D a value
// of another type, 0x800700EA a buffer too small for a byte value).
// Single-user: no lock is taken here.

#include "platform/HResult.h"
#include "platform/Text.h"

#include <cstdint>
#include <string_view>

class VlxConfigMgr {
public:
    // Group numbers; each is one key below Software\<application>.
    static constexpr uint32_t GroupApplication = 1;  // the application's own key
    static constexpr uint32_t GroupService = 2;      // "vellix"
    static constexpr uint32_t GroupRegistration = 4; // "reg"
    static constexpr uint32_t GroupOptions = 16;     // "opts"
    static constexpr uint32_t GroupProfile = 32;     // "profile": the device profile

    virtual ~VlxConfigMgr() = default;

    // Opens the group's key, creating it when missing; E_INVALIDARG for an
    // unknown group number.
    virtual HResult OpenGroup(uint32_t group) = 0;
    virtual HResult SetBinary(std::u16string_view name, const uint8_t* bytes, uint32_t size) = 0;
    virtual HResult SetNumber(std::u16string_view name, uint32_t value) = 0;
    // Stores the text with its terminator.
    virtual HResult SetText(std::u16string_view name, std::u16string_view text) = 0;
    // Reads raw bytes. With buffer null only *size is set. A buffer too small
    // gives 0x800700EA for a byte value and 0x8007000D for another type; a
    // value of another type that fits is returned as its bytes.
    virtual HResult GetBinary(std::u16string_view name, uint8_t* buffer, uint32_t* size) = 0;
    // The value must be a number, else 0x8007000D; value changes only on success.
    virtual HResult GetNumber(std::u16string_view name, uint32_t& value) = 0;
    // The value must be a text, else 0x8007000D; text changes only on success.
    virtual HResult GetText(std::u16string_view name, Text& text) = 0;
    virtual HResult DeleteValue(std::u16string_view name) = 0;
    // Makes the current group durable (success when none is open).
    virtual HResult CommitGroup() = 0;
    // Makes the whole store durable.
    virtual HResult CommitAll() = 0;
    // Closes the current group, then deletes the group's key.
    virtual HResult DeleteGroup(uint32_t group) = 0;
    // Closes the current group, then deletes the application's key with
    // every group under it.
    virtual HResult DeleteAllGroups() = 0;
    // Closes the current group (success when none is open).
    virtual HResult CloseGroup() = 0;

    // The process-wide store, on the user's registry file; created on first
    // request and kept until the process ends.
    static VlxConfigMgr& GetInstance();
};
