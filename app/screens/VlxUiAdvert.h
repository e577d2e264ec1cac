#pragma once
// The advert strip of the welcome, Tag Now, list and details screens: the
// advert's image with its line of text, or a loading text while the advert
// is fetched. The application manager fetches adverts and owns their images
// and texts' sources; the component only shows them and reports a choice.
//
// States: Loading (0) shows the loading text; Image (1) the image, or the
// text when there is no image; ImageAndText (2) the image with the text on
// its bottom line; any other value shows nothing but the background.

#include "toolkit/UiBitmap.h"
#include "toolkit/UiComponent.h"
#include "toolkit/UiFont.h"

#include <string>

class VlxUiAdvert : public UiComponent {
public:
    enum AdvertState : uint32_t { Loading = 0, Image = 1, ImageAndText = 2, Nothing = 3 };
    class AdvertEventHandler {
    public:
        virtual ~AdvertEventHandler() = default;
        virtual void advertSelected(VlxUiAdvert& advert) = 0;
    };

    static constexpr UiColour TextColour = 0xFFFFFF;
    static constexpr UiColour FocusColour = 0xC8C8C8;

    // The screen values of the advert request; a screen whose bit is set in
    // the configuration's advert filter shows no advert.
    enum Screen : uint32_t { Home = 1, List = 2, Tag = 4, TagIt = 8, Chart = 16, Similar = 32 };
    static bool shownOn(uint32_t screen, uint32_t noAdvertScreens) {
        return (noAdvertScreens & screen) == 0;
    }
    // The tag list's screen value for its mode (1 My Tags, 2 chart, 3 similar).
    static uint32_t screenForListMode(uint32_t mode) {
        return mode == 2 ? Chart : mode == 3 ? Similar : List;
    }

    // What the application manager answered for the advert of a screen.
    struct Answer {
        bool pending = false;               // fetched in the background; shows the loading text
        const UiBitmap* image = nullptr;    // not owned: the manager's advert cache keeps it
        std::string text;
    };
    // Pending: shown loading, without an image. A result without image and
    // text hides the advert (it gives up the focus). Otherwise it shows the
    // image and the text (state 1).
    void apply(const Answer& answer);

    // font and bitmap are not owned and must outlive their use here.
    VlxUiAdvert(int32_t x, int32_t y, int32_t width, int32_t height, std::string loadingText,
                std::string advertText, const UiFont* font, const UiBitmap* bitmap);

    void setState(uint32_t state);
    uint32_t state() const { return m_state; }
    void setBitmap(const UiBitmap* bitmap);
    const UiBitmap* bitmap() const { return m_bitmap; }
    void setText(std::string utf8);
    const std::string& text() const { return m_text; }
    void setBackground(UiColour colour) { m_background = colour; }
    void setAdvertEventHandler(AdvertEventHandler* handler) { m_listener = handler; }

    void paint(UiCanvas& canvas) override;
    bool animate() override { return false; }
    bool onKey(uint32_t key, bool isDown) override;
    bool onPointer(int32_t x, int32_t y, PenPhase phase) override;
    void onFocusGained(UiComponent*) override { repaint(); }
    void onFocusLost(UiComponent*) override { repaint(); }

private:
    void drawLine(UiCanvas& canvas, const std::string& utf8, const UiRect& rect);

    uint32_t m_state = Loading;
    std::string m_loadingText;
    std::string m_text;
    const UiFont* m_font;
    const UiBitmap* m_bitmap;
    int32_t m_imageWidth = 0;
    int32_t m_imageHeight = 0;
    UiColour m_background = 0x000000;
    AdvertEventHandler* m_listener = nullptr;
};
