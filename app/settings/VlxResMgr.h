#pragma once
// The localised resources: every user-visible text is a message of a message
// file, addressed by its 32-bit identifier, and every picture a PNG chosen by
// image index and screen size. VlxResMgr picks the message file of the
// user's language (resources/messages/Vellix.XXXX.msg, XXXX the four hex
// digits of the language identifier) in the order below, formats messages
// with their inserts, keeps the softkey and menu labels the screens use all
// the time, and loads the variant of an image that fits the screen
// (resources/images/<resource id>.png).
//
// Language selection (SetLanguage): the given language, or the device's
// (LC_ALL, LC_MESSAGES, LANG) when its primary language bits are 0; the
// program's own table (Vellix.msg) when the language is the device's and that
// table exists; else the file of exactly that language; else the first file
// of the same primary language; else the US English one; else the last found;
// with none, texts fail with hr::Fail and the program still runs.
//
// Thread use: texts and images may be asked for from any thread once
// SetLanguage has run; SetLanguage and SetScreen belong to start-up.

#include "platform/HResult.h"
#include "platform/Text.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

class WmImage;

// One insert of a message: a text for %1, or a number for %1!x!.
struct VlxResInsert {
    VlxResInsert(const Text& t) : value(t) {}                  // NOLINT: inserts convert implicitly
    VlxResInsert(const char16_t* t) : value(Text(t)) {}        // NOLINT
    VlxResInsert(uint32_t n) : value(n) {}                     // NOLINT
    std::variant<Text, uint32_t> value;
};

class VlxResMgr {
public:
    // Results besides success: hr::MessageNotFound for a message missing
    // from the file, hr::BadImageIndex for an image index outside 1 to 35,
    // hr::InvalidData for a message file that cannot be read as one (line and
    // reason are logged to stderr).

    // The process's manager over the program's resources folder.
    static VlxResMgr& Instance();
    // Over a resources folder (holding messages/ and images/); deviceLanguage
    // stands for the device's user-interface language.
    explicit VlxResMgr(std::string resourceDir, uint16_t deviceLanguage);
    virtual ~VlxResMgr();
    VlxResMgr(const VlxResMgr&) = delete;
    VlxResMgr& operator=(const VlxResMgr&) = delete;

    virtual HResult SetLanguage(uint16_t languageId);
    // The image of an index (1 to 35) for the current screen; the caller owns it.
    virtual HResult LoadImage(int32_t index, std::unique_ptr<WmImage>* image);
    // The formatted text; hr::Fail without a message file, MessageNotFound
    // for an unknown id, hr::InvalidArg for an insert the call did not give.
    virtual HResult GetText(uint32_t messageId, Text* text, std::initializer_list<VlxResInsert> inserts = {});
    // Image 1, decoded on first request and kept; null when it cannot be read.
    virtual const WmImage* GetSharedImage();

    virtual Text LabelSelect();
    virtual Text LabelBack();
    virtual Text LabelExit();
    virtual Text LabelCancel();
    virtual Text LabelOk();
    virtual Text LabelClose();
    virtual Text LabelTagNow();
    virtual Text LabelMenu();
    virtual Text LabelContinue();
    virtual Text LabelHome();
    virtual Text LabelMyTags();
    virtual Text LabelTagChart();
    virtual Text LabelSearch();
    virtual Text LabelHelp();
    virtual Text LabelSettings();
    virtual Text LabelExitMenu();
    virtual Text LabelLoading();

    // The screen that images are chosen for (start-up, and on a resize).
    void SetScreen(int32_t width, int32_t height, bool smartphone);
    // The language in use (0 before SetLanguage or without a message file).
    uint16_t Language() const { return m_language; }
    const std::string& ResourceDir() const { return m_resourceDir; }
    // The message text before formatting; hr codes as GetText.
    HResult RawText(uint32_t messageId, Text* text) const;

    // Size class 0 to 7 of a screen (either orientation).
    static int32_t ScreenSizeClass(int32_t width, int32_t height);
    // Resource identifier of an image index on a screen of that class.
    static HResult ResourceId(int32_t index, int32_t sizeClass, bool smartphone, uint32_t* id);
    // Formats a message text with FormatMessage-style inserts.
    static HResult Format(const Text& pattern, std::initializer_list<VlxResInsert> inserts, Text* out);

private:
    using Table = std::map<uint32_t, Text>;
    HResult LoadTable(const std::string& path, Table* table) const;
    Text CachedLabel(int slot, uint32_t messageId);

    std::string m_resourceDir;
    uint16_t m_deviceLanguage;
    uint16_t m_language = 0;
    std::optional<Table> m_table;
    int32_t m_screenWidth = 480;
    int32_t m_screenHeight = 640;
    bool m_smartphone = false;
    std::mutex m_cacheMutex;
    std::unique_ptr<WmImage> m_sharedImage;
    std::optional<Text> m_labels[17];
};
