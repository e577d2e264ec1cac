#pragma once
// The registry of result codes: every code the program returns or looks for
// has its one name here, and a call site names the code, never its number.
// Values are stable: they are shown to users (as "Error (0x...)") and never
// renumbered.
//
// 0 success, 1 handled (already reported, or ended as the user chose), 2
// nothing found; codes with the top bit set are failures:
//   0x8000xxxx, 0x8007xxxx  general failures and failed system calls
//                           (0x80070000 | a Win32-style error number)
//   0x80A5xxxx              the wave-input recorder: 0x80A50000 | a device error
//   0x8258xxxx              the program's own facility: 0x82580000 | service
//                           code, 0x8258E0xx the logic's, 0x8258F000 | HTTP
//                           status, 0x8258A000 | engine result
//   0xC00CExxx              a reply that is not well-formed XML: | expat's error
// The service's codes (the "code" attribute of a reply's error element) are
// in svc::code below; the client sees them through hr::fromService.

#include <cstdint>

namespace hr {

// Success and the two quiet outcomes.
inline constexpr uint32_t Ok = 0x00000000;
inline constexpr uint32_t Handled = 0x00000001;
inline constexpr uint32_t NothingFound = 0x00000002;

// General failures.
inline constexpr uint32_t NotImplemented = 0x80004001;
inline constexpr uint32_t Pointer = 0x80004003;
inline constexpr uint32_t Abort = 0x80004004; // cancelled by the user, never reported
inline constexpr uint32_t Fail = 0x80004005;
inline constexpr uint32_t Unexpected = 0x8000FFFF;

// A failed system call with the given Win32-style error number.
constexpr uint32_t fromWin32(uint32_t error) {
    return error == 0 ? 0u : (0x80070000u | (error & 0xFFFFu));
}
constexpr bool isWin32(uint32_t code) {
    return (code & 0xFFFF0000u) == 0x80070000u;
}
// The error number inside a fromWin32 code.
constexpr uint32_t win32Of(uint32_t code) {
    return code & 0xFFFFu;
}

// Failed system calls, by their error numbers.
inline constexpr uint32_t FileNotFound = fromWin32(2);        // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t AccessDenied = fromWin32(5);        // ERROR_ACCESS_DENIED
inline constexpr uint32_t InvalidHandle = fromWin32(6);       // ERROR_INVALID_HANDLE
inline constexpr uint32_t NotEnoughMemory = fromWin32(8);     // ERROR_NOT_ENOUGH_MEMORY
inline constexpr uint32_t InvalidAccess = fromWin32(12);      // ERROR_INVALID_ACCESS: call in the wrong state
inline constexpr uint32_t InvalidData = fromWin32(13);        // ERROR_INVALID_DATA
inline constexpr uint32_t OutOfMemory = fromWin32(14);        // ERROR_OUTOFMEMORY
inline constexpr uint32_t ReadFault = fromWin32(30);          // ERROR_READ_FAULT
inline constexpr uint32_t GeneralFailure = fromWin32(31);     // ERROR_GEN_FAILURE
inline constexpr uint32_t BadNetPath = fromWin32(53);         // ERROR_BAD_NETPATH: not an absolute URL
inline constexpr uint32_t InvalidArg = fromWin32(87);         // ERROR_INVALID_PARAMETER
inline constexpr uint32_t OpenFailed = fromWin32(110);        // ERROR_OPEN_FAILED
inline constexpr uint32_t BufferOverflow = fromWin32(111);    // ERROR_BUFFER_OVERFLOW
inline constexpr uint32_t DiskFull = fromWin32(112);          // ERROR_DISK_FULL
inline constexpr uint32_t InsufficientBuffer = fromWin32(122); // ERROR_INSUFFICIENT_BUFFER
inline constexpr uint32_t Busy = fromWin32(170);              // ERROR_BUSY
inline constexpr uint32_t AlreadyExists = fromWin32(183);     // ERROR_ALREADY_EXISTS
inline constexpr uint32_t MoreData = fromWin32(234);          // ERROR_MORE_DATA
inline constexpr uint32_t MessageNotFound = fromWin32(317);   // ERROR_MR_MID_NOT_FOUND: no such message
inline constexpr uint32_t KeyDeleted = fromWin32(1018);       // ERROR_KEY_DELETED
inline constexpr uint32_t ServiceDoesNotExist = fromWin32(1060); // no list of that name configured
inline constexpr uint32_t IoDevice = fromWin32(1117);         // ERROR_IO_DEVICE
inline constexpr uint32_t NotFound = fromWin32(1168);         // ERROR_NOT_FOUND
inline constexpr uint32_t DeviceNotConnected = fromWin32(1167); // ERROR_DEVICE_NOT_CONNECTED
inline constexpr uint32_t FileCorrupt = fromWin32(1392);      // ERROR_FILE_CORRUPT
inline constexpr uint32_t ResourceNotFound = fromWin32(1814); // ERROR_RESOURCE_NAME_NOT_FOUND
inline constexpr uint32_t BadImageIndex = fromWin32(5007);    // an image index outside the table

// The transport (the 0x80072Exx and 0x80072Fxx numbers of Internet errors).
inline constexpr uint32_t Timeout = fromWin32(12002);         // the server stopped answering
inline constexpr uint32_t NameNotResolved = fromWin32(12007); // the host name does not resolve
inline constexpr uint32_t CannotConnect = fromWin32(12029);   // the server refused or is unreachable
inline constexpr uint32_t ConnectionReset = fromWin32(12031); // the connection broke mid-transfer
inline constexpr uint32_t HeaderNotFound = fromWin32(12150);  // no such response header
inline constexpr uint32_t InvalidServerResponse = fromWin32(12152);

// The wave-input recorder: a device error (wavein::Error, ...) as a result.
constexpr uint32_t fromWaveIn(uint32_t error) {
    return error == 0 ? 0u : (0x80A50000u | (error & 0xFFFFu));
}
constexpr bool isWaveIn(uint32_t code) {
    return (code & 0xFFFF0000u) == 0x80A50000u;
}
constexpr uint32_t waveInErrorOf(uint32_t code) {
    return code & 0xFFFFu;
}

// The program's own facility.
constexpr uint32_t fromService(uint32_t serviceCode) {
    return 0x82580000u | (serviceCode & 0xFFFFu);
}
constexpr uint32_t fromHttpStatus(uint32_t status) {
    return 0x8258F000u | (status & 0xFFFu);
}
constexpr bool isHttpStatus(uint32_t code) {
    return (code & 0xFFFFF000u) == 0x8258F000u;
}
constexpr uint32_t httpStatusOf(uint32_t code) {
    return code & 0xFFFu;
}
constexpr uint32_t fromEngine(int32_t engineResult) {
    return 0x8258A000u | (static_cast<uint32_t>(engineResult) & 0xFFFu);
}
constexpr bool isOwnFacility(uint32_t code) {
    return (code & 0x1FFF0000u) == 0x02580000u;
}

// The reply reader: a reply that breaks the protocol (also the base of the
// service's codes), and a body that is not well-formed XML (| expat's error
// number).
inline constexpr uint32_t BadReply = 0x82580000;
inline constexpr uint32_t MalformedXml = 0xC00CE000;

// The logic's own codes.
inline constexpr uint32_t SetupNoService = 0x8258E001;  // set-up found no service to use
inline constexpr uint32_t ConfigNoService = 0x8258E003; // the configuration names no service

} // namespace hr

namespace svc::code {
// The error codes the service puts in the "code" attribute of a reply's error
// element. Clients add them to their own facility (hr::fromService) and treat
// some specially: NotReady means "not ready, ask again", the four sample codes
// mean "record again". Clients in the field depend on these values.
inline constexpr uint32_t NotReady = 16000;         // the recognition is still running
inline constexpr uint32_t BadRequest = 16001;       // a field is missing or malformed
inline constexpr uint32_t BadToken = 16002;         // the crypt token is missing or wrong
inline constexpr uint32_t UnknownRequest = 16003;   // no such recognition request (or it expired)
inline constexpr uint32_t UnknownList = 16004;      // the list name is unknown
inline constexpr uint32_t UnknownTrack = 16005;     // the track is not in the catalogue
inline constexpr uint32_t NoAdvert = 16006;         // no advert for that screen
inline constexpr uint32_t Busy = 16007;             // too many recognitions are queued
inline constexpr uint32_t UnknownDevice = 16008;    // a device id the service never assigned
inline constexpr uint32_t SampleEmpty = 16022;      // the signature holds no landmark at all
inline constexpr uint32_t SampleContainer = 16030;  // outer header, length or checksum wrong
inline constexpr uint32_t SampleScrambling = 16031; // descrambling failed: marker or root header
inline constexpr uint32_t SampleLayout = 16032;     // chunk layout or landmark streams broken
inline constexpr uint32_t Internal = 16099;         // the service failed; try later
} // namespace svc::code

namespace hr {
// The service's codes as the client sees them.
inline constexpr uint32_t ServiceNotReady = fromService(svc::code::NotReady);
// The sample could not be used: record again.
constexpr bool isSampleUnusable(uint32_t code) {
    return code == fromService(svc::code::SampleEmpty) ||
           code == fromService(svc::code::SampleContainer) ||
           code == fromService(svc::code::SampleScrambling) ||
           code == fromService(svc::code::SampleLayout);
}
} // namespace hr
