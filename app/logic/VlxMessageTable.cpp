/*
 * Looks up a fixed English text by message id. The texts sit in a constant array that GetMessage
 * scans from the start, and English hands out one shared table object. The object has no data of
 * its own, so lookups change nothing and need no lock.
 */
#include "logic/VlxMessageTable.h"

#include <utility>

namespace {

// The order of the rows has no effect on a lookup unless an id appears twice; then the earlier row
// wins. Ids without a name in msg are written as numbers. Long texts are adjacent literals that
// the language joins without a separator, so each piece needs its own space at the break, as after
// "phone has".
constexpr std::pair<uint32_t, const char16_t*> kTexts[] = {
    {0x00010001, u"OK"},
    {msg::Cancel, u"Cancel"},
    {0x00010003, u"Yes"},
    {0x00010004, u"No"},
    {msg::Continue, u"Continue"},
    {msg::Launch, u"Launch"},
    {msg::ErrorCodeTitle, u"Error (0x%1!x!)"},
    {msg::ErrorTitle, u"Error"},
    {msg::TryAgain, u"Would you like to try again?"},
    {msg::NoNetwork, u"Sorry, we couldn't connect to the network. Please ensure your phone has "
                     u"access to the Internet and your network is enabled."},
    {msg::Unexpected, u"Sorry, an unexpected error has occured."},
    {msg::ServiceOffline, u"Service is temporarily offline. Please try again later."},
    {msg::SetupFailed, u"Sorry, we couldn't set up Vellix at this time."},
    {msg::NeedSubscriber,
     u"Vellix setup needs your mobile subscriber information to proceed. Please ensure that "
     u"you have inserted your SIM card and that flight mode has not been activated on your "
     u"device."},
    {msg::SampleUnusable,
     u"Sorry, there was a problem processing the sample recorded. Please try again."},
    {msg::RecordingFailed, u"Sorry, there was a problem recording your sample. Please try again."},
    {msg::UpgradeInfoTitle, u"Vellix Information"},
    {msg::NoticeTitle, u"Vellix Information"},
    {msg::ChartProgressTitle, u"Tag Chart"},
    {msg::ChartProgressText, u"Downloading your Tag Chart. Please wait..."},
    {msg::SimilarProgressTitle, u"Similar"},
    {msg::SimilarProgressText, u"Looking for similar tracks, please wait..."},
    {msg::UpgradeProgressTitle, u"Check for Upgrade"},
    {msg::UpgradeProgressText, u"Checking for a newer version of Vellix. Please wait..."},
    {msg::NoChartTitle, u"Tag Chart"},
    {msg::NoChartText, u"Sorry, there's no Tag Chart available at present. Please try later."},
    {msg::NoSimilarTitle, u"Similar"},
    {msg::NoSimilarText, u"Sorry, Vellix could not find related music."},
    {msg::ChartQuestionTitle, u"Tag Chart"},
    {msg::ChartFirstQuestion, u"Vellix's Tag Chart tells you what's being tagged across the "
                              u"nation this week. Get it now?"},
    {msg::ChartExpiredQuestion, u"Find out what's hot right now. Get the latest Tag Chart?"},
    {msg::LatestVersionTitle, u"Check for Upgrade"},
    {msg::LatestVersionText,
     u"You have the latest version of Vellix, but please check regularly for new releases."},
};

} // namespace

Text VlxMessageTable::GetMessage(uint32_t id) const {
    for (const auto& [key, value] : kTexts) {
        if (key == id) {
            // The literal's pointer is converted to a Text here, so the caller gets a string of
            // its own.
            return value;
        }
    }
    // An unknown id ends here with an empty text, which a caller can't tell from a row whose text
    // is empty.
    return {};
}

const VlxMessageTable& VlxMessageTable::English() {
    // Built on the first call and kept until the program ends, so a messenger may hold a pointer
    // to it; the language makes this first construction safe when several threads call at once.
    static const VlxMessageTable table;
    return table;
}
