#pragma once
// Where the logic takes the user's texts from, by message id. The built-in
// English table serves until the localised resources replace it.

#include "platform/Text.h"

#include <cstdint>

class VlxMessageSource {
public:
    virtual ~VlxMessageSource() = default;
    // The text of a message id; the empty text for an unknown id.
    virtual Text GetMessage(uint32_t id) const = 0;
};

namespace msg {
// Labels.
inline constexpr uint32_t Cancel = 0x00010002;
inline constexpr uint32_t Continue = 0x00010005;
inline constexpr uint32_t Launch = 0x00010006;
// Errors.
inline constexpr uint32_t ErrorCodeTitle = 0xC0020001; // "Error (0x%1!x!)"
inline constexpr uint32_t ErrorTitle = 0xC0020002;
inline constexpr uint32_t TryAgain = 0xC0020007;
inline constexpr uint32_t NoNetwork = 0xC0020008;
inline constexpr uint32_t Unexpected = 0xC0020009;
inline constexpr uint32_t ServiceOffline = 0xC002000A;
inline constexpr uint32_t SetupFailed = 0xC002000B;
inline constexpr uint32_t NeedSubscriber = 0xC002000D;
inline constexpr uint32_t SampleUnusable = 0xC0020013;
inline constexpr uint32_t RecordingFailed = 0xC0020014;
// Information.
inline constexpr uint32_t UpgradeInfoTitle = 0x4001006E;
inline constexpr uint32_t NoticeTitle = 0x4001006F;
inline constexpr uint32_t ChartProgressTitle = 0x40010074;
inline constexpr uint32_t ChartProgressText = 0x40010075;
inline constexpr uint32_t SimilarProgressTitle = 0x40010076;
inline constexpr uint32_t SimilarProgressText = 0x40010077;
inline constexpr uint32_t UpgradeProgressTitle = 0x40010078;
inline constexpr uint32_t UpgradeProgressText = 0x40010079;
inline constexpr uint32_t NoChartTitle = 0x4001007A;
inline constexpr uint32_t NoChartText = 0x4001007B;
inline constexpr uint32_t NoSimilarTitle = 0x4001007C;
inline constexpr uint32_t NoSimilarText = 0x4001007D;
inline constexpr uint32_t ChartQuestionTitle = 0x4001007E;
inline constexpr uint32_t ChartFirstQuestion = 0x4001007F;
inline constexpr uint32_t ChartExpiredQuestion = 0x40010080;
inline constexpr uint32_t LatestVersionTitle = 0x40010065;
inline constexpr uint32_t LatestVersionText = 0x40010066;
} // namespace msg
