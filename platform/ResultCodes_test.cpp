// The registry's numbers are what users see and what stored data and peers
// rely on: each name is pinned to its number here, so a renumbering fails.
#include "platform/ResultCodes.h"

#include <gtest/gtest.h>

namespace {

TEST(ResultCodes, EveryNameKeepsItsNumber) {
    const struct {
        const char* name;
        uint32_t code;
        uint32_t number;
    } cases[] = {
        {"Ok", hr::Ok, 0},
        {"Handled", hr::Handled, 1},
        {"NothingFound", hr::NothingFound, 2},
        {"NotImplemented", hr::NotImplemented, 0x80004001},
        {"Pointer", hr::Pointer, 0x80004003},
        {"Abort", hr::Abort, 0x80004004},
        {"Fail", hr::Fail, 0x80004005},
        {"Unexpected", hr::Unexpected, 0x8000FFFF},
        {"FileNotFound", hr::FileNotFound, 0x80070002},
        {"AccessDenied", hr::AccessDenied, 0x80070005},
        {"InvalidHandle", hr::InvalidHandle, 0x80070006},
        {"NotEnoughMemory", hr::NotEnoughMemory, 0x80070008},
        {"InvalidAccess", hr::InvalidAccess, 0x8007000C},
        {"InvalidData", hr::InvalidData, 0x8007000D},
        {"OutOfMemory", hr::OutOfMemory, 0x8007000E},
        {"ReadFault", hr::ReadFault, 0x8007001E},
        {"GeneralFailure", hr::GeneralFailure, 0x8007001F},
        {"BadNetPath", hr::BadNetPath, 0x80070035},
        {"InvalidArg", hr::InvalidArg, 0x80070057},
        {"OpenFailed", hr::OpenFailed, 0x8007006E},
        {"BufferOverflow", hr::BufferOverflow, 0x8007006F},
        {"DiskFull", hr::DiskFull, 0x80070070},
        {"InsufficientBuffer", hr::InsufficientBuffer, 0x8007007A},
        {"Busy", hr::Busy, 0x800700AA},
        {"AlreadyExists", hr::AlreadyExists, 0x800700B7},
        {"MoreData", hr::MoreData, 0x800700EA},
        {"MessageNotFound", hr::MessageNotFound, 0x8007013D},
        {"KeyDeleted", hr::KeyDeleted, 0x800703FA},
        {"ServiceDoesNotExist", hr::ServiceDoesNotExist, 0x80070424},
        {"IoDevice", hr::IoDevice, 0x8007045D},
        {"DeviceNotConnected", hr::DeviceNotConnected, 0x8007048F},
        {"NotFound", hr::NotFound, 0x80070490},
        {"FileCorrupt", hr::FileCorrupt, 0x80070570},
        {"ResourceNotFound", hr::ResourceNotFound, 0x80070716},
        {"BadImageIndex", hr::BadImageIndex, 0x8007138F},
        {"Timeout", hr::Timeout, 0x80072EE2},
        {"NameNotResolved", hr::NameNotResolved, 0x80072EE7},
        {"CannotConnect", hr::CannotConnect, 0x80072EFD},
        {"ConnectionReset", hr::ConnectionReset, 0x80072EFF},
        {"HeaderNotFound", hr::HeaderNotFound, 0x80072F76},
        {"InvalidServerResponse", hr::InvalidServerResponse, 0x80072F78},
        {"BadReply", hr::BadReply, 0x82580000},
        {"MalformedXml", hr::MalformedXml, 0xC00CE000},
        {"SetupNoService", hr::SetupNoService, 0x8258E001},
        {"ConfigNoService", hr::ConfigNoService, 0x8258E003},
        {"ServiceNotReady", hr::ServiceNotReady, 0x82583E80},
        {"fromWaveIn(1)", hr::fromWaveIn(1), 0x80A50001},
        {"fromHttpStatus(404)", hr::fromHttpStatus(404), 0x8258F194},
        {"fromEngine(-3)", hr::fromEngine(-3), 0x8258AFFD},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, c.number) << c.name;
    }
}

TEST(ResultCodes, FamiliesAreTakenApartAgain) {
    EXPECT_TRUE(hr::isHttpStatus(hr::fromHttpStatus(503)));
    EXPECT_EQ(hr::httpStatusOf(hr::fromHttpStatus(503)), 503u);
    EXPECT_FALSE(hr::isHttpStatus(hr::BadReply));
    EXPECT_TRUE(hr::isWaveIn(hr::fromWaveIn(32)));
    EXPECT_EQ(hr::waveInErrorOf(hr::fromWaveIn(32)), 32u);
    EXPECT_FALSE(hr::isWaveIn(hr::Fail));
    EXPECT_EQ(hr::fromWaveIn(0), hr::Ok);
    EXPECT_TRUE(hr::isWin32(hr::DiskFull));
    EXPECT_EQ(hr::win32Of(hr::DiskFull), 112u);
    EXPECT_TRUE(hr::isOwnFacility(hr::ServiceNotReady));
    EXPECT_FALSE(hr::isOwnFacility(hr::AccessDenied));
    for (uint32_t code : {16022u, 16030u, 16031u, 16032u}) {
        EXPECT_TRUE(hr::isSampleUnusable(hr::fromService(code))) << code;
    }
    EXPECT_FALSE(hr::isSampleUnusable(hr::fromService(svc::code::NotReady)));
}

} // namespace
