// vellix-toolkit-demo: a window showing the toolkit's pieces on one panel, for
// looking at them and for the screenshots under docs/.
//   vellix-toolkit-demo [WIDTHxHEIGHT] [--zoom N]
// F2 opens the menu, F1 shows a message box, 'B' a busy box that closes
// itself from a worker thread after two seconds, Escape quits.
#include "imaging/WmImage.h"
#include "platform/ResourceDir.h"
#include "toolkit/UiButton.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiLabel.h"
#include "toolkit/UiMessageBox.h"
#include "toolkit/UiMetrics.h"
#include "toolkit/UiScreen.h"
#include "toolkit/UiScreenPanel.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UiColour Accent = 0xAE5F00;
constexpr UiColour Dark = 0x1E1A18;

// Gives null when either the loading or the conversion fails, so a caller has to test the result
// before using it. The decoded image is released on return; the caller owns only the bitmap.
std::unique_ptr<UiBitmap> bitmapOf(const std::string& dir, uint32_t id) {
    std::unique_ptr<WmImage> image;
    std::unique_ptr<UiBitmap> bitmap;
    if (uiimage::imageFromResource(dir, id, &image).failed()) return nullptr;
    if (uiimage::createBitmap(*image, &bitmap).failed()) return nullptr;
    return bitmap;
}

// The demo's single panel, which also receives its buttons' clicks, the keys and the menu choices
// passed on by main(). It owns both the components and the bitmaps they are built from.
// Construction loads the images; build() has to follow before there is anything to show.
class DemoPanel : public UiScreenPanel, public UiMenuSpec::EventHandler, public UiButton::EventHandler,
                  public UiScreen::InputEventHandler {
public:
    DemoPanel(UiScreen& screen, const std::string& resources, bool large)
        : UiScreenPanel(0, 0, screen.screenWidth(), screen.screenHeight()), m_screen(screen) {
        setTransparent(false);
        setBackgroundColor(Dark);
        setScrollIndicators(true);
        setScrollIndicatorStyle(0, 0x505050, large ? 10 : 6);
        // The variant is added to the image index base: large gives 1261 + 2 = 1263 for the first
        // image, small gives 1262. The logo's two variants start at the base itself, so it adds 1
        // or 0 instead.
        const int v = large ? 2 : 1; // image variant: touch small or large
        m_tagNow[0] = bitmapOf(resources, 1261 + v);
        m_tagNow[1] = bitmapOf(resources, 1251 + v);
        m_myTags[0] = bitmapOf(resources, 1281 + v);
        m_myTags[1] = bitmapOf(resources, 1271 + v);
        m_logo = bitmapOf(resources, 1041 + (large ? 1 : 0));
    }

    // Stacks the components from top to bottom, with y as the running top edge of the next one.
    // The spacing follows the panel width: 480 pixels give a pad of 20.
    void build(const UiMetrics& m) {
        const int32_t w = width();
        const int32_t pad = w / 24;
        int32_t y = pad;
        m_items.clear();
        removeAllChildren();
        if (m_logo) {
            add(std::make_unique<UiLabel>(0, y, w, m_logo->height(), m_logo.get(), true, false));
            m_items.back()->setAnchors(true, true, true, false);
            y += m_logo->height() + pad;
        }
        auto text = std::make_unique<UiLabel>(pad, y, w - 2 * pad, 10, true,
                                              u"Hold the phone near the music and press Tag Now. Everything you tag waits for you in My Tags.",
                                              m.smallFont.get(), 0xDDDDDD, true);
        // The advance uses the height the label reports, not the 10 passed to its constructor, and
        // must be read before the move empties the pointer.
        y += text->height() + pad;
        add(std::move(text));
        // These two image buttons get the identifiers 10 and 11, which clicked() tells apart. An
        // image that failed to load drops its button without leaving a gap, since y is not
        // advanced.
        for (int i = 0; i < 2; ++i) {
            auto* normal = i == 0 ? m_tagNow[0].get() : m_myTags[0].get();
            auto* focused = i == 0 ? m_tagNow[1].get() : m_myTags[1].get();
            if (!normal) continue;
            auto b = std::make_unique<UiButton>(normal, focused, (w - normal->width()) / 2, y, 10 + i);
            b->setButtonEventHandler(this);
            y += normal->height() + pad / 2;
            add(std::move(b));
        }
        const char16_t* labels[] = {u"Tag Chart", u"Settings", u"Help"};
        // Identifiers 20 to 22. clicked() has no case of its own for them, so all three open the
        // delete question.
        for (int i = 0; i < 3; ++i) {
            auto b = std::make_unique<UiButton>(pad, y, w - 2 * pad, m.softkeyFont->height() + 16, labels[i],
                                                m.softkeyFont.get(), false, 20 + i);
            b->setStyle(UiButton::Style::RoundedRectangle, 2, (m.softkeyFont->height() + 16) / 2);
            b->setColours(0xFFFFFF, Accent, 0x2A2624, Accent);
            b->setButtonEventHandler(this);
            y += b->height() + pad / 2;
            add(std::move(b));
        }
        // Index 2 depends on what was loaded. With the logo it is the first image button, after
        // the logo and the text; without the logo, and with both button images, it is the second
        // one.
        if (m_items.size() > 2) m_items[2]->requestFocus(false);
    }

    // Identifier 9 has to match the Exit entry that main() adds to the menu. Any other choice just
    // shows its own label as the title of a message box.
    void menuItemSelected(UiScreen& screen, uint32_t identifier, const Text& label) override {
        if (identifier == 9) {
            screen.quit(0);
            return;
        }
        UiMessageBox::showMessageBox(screen, label, u"You chose this item from the menu.", 1);
    }
    void clicked(UiButton&, uint32_t identifier) override {
        if (identifier == 10) showBusy();
        else UiMessageBox::showMessageBox(m_screen, u"Delete Tag", u"Are you sure you want to delete this Tag? This can't be undone.", 4, UiMessageBox::No);
    }
    // Acts on release only: the press returns false, so one keystroke does not trigger twice. True
    // is returned just for the keys dealt with here.
    bool key(UiScreen& screen, uint32_t key, bool isDown) override {
        if (isDown) return false;
        if (key == vk::Back) screen.quit(0);
        else if (key == 'B') showBusy();
        else if (key == 'M')
            UiMessageBox::showMessageBox(screen, u"Delete Tag", u"Are you sure you want to delete this Tag? This can't be undone.", 4, UiMessageBox::No);
        else return false;
        return true;
    }
    bool pointer(UiScreen&, int32_t, int32_t, PenPhase) override { return false; }

private:
    // The panel is given a raw pointer while m_items keeps ownership. Moving the unique_ptr leaves
    // the component where it is, so that pointer stays valid even when the vector grows.
    void add(std::unique_ptr<UiComponent> c) {
        addChild(c.get());
        m_items.push_back(std::move(c));
    }
    // The worker is started before the box is shown, so that its two-second wait runs alongside
    // the box and then closes it. The join is required, because destroying a std::thread that is
    // still joinable ends the program; it also means this call lasts at least as long as the
    // worker.
    void showBusy() {
        std::thread worker([] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            UiMessageBox::closeMessageBox(0);
        });
        UiMessageBox::showMessageBox(m_screen, u"Tag Chart", u"Downloading your Tag Chart. Please wait...", 0);
        worker.join();
    }

    UiScreen& m_screen;
    // In both arrays index 0 is the normal image and index 1 the focused one. Members are
    // destroyed in reverse order, so the components in m_items go before the bitmaps they were
    // given; keep m_items declared last.
    std::unique_ptr<UiBitmap> m_tagNow[2];
    std::unique_ptr<UiBitmap> m_myTags[2];
    std::unique_ptr<UiBitmap> m_logo;
    std::vector<std::unique_ptr<UiComponent>> m_items;
};

} // namespace

int main(int argc, char** argv) {
    UiScreenOptions options;
    options.windowTitle = "Vellix toolkit demo";
    for (int i = 1; i < argc; ++i) {
        int w = 0;
        int h = 0;
        // Both numbers must be read and be positive, so "480x800" is accepted, while "480" or
        // "0x800" ends at the usage text. "--zoom" yields no number and falls through to the next
        // test.
        if (std::sscanf(argv[i], "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
            options.width = w;
            options.height = h;
        } else if (std::strcmp(argv[i], "--zoom") == 0 && i + 1 < argc) {
            // The increment consumes the value, so the loop does not take it for a size. A
            // trailing --zoom without a value reaches the usage text.
            options.zoom = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: vellix-toolkit-demo [WIDTHxHEIGHT] [--zoom N]\n");
            return 2;
        }
    }
    // The shorter side decides, so turning the window keeps the choice: 480x800 and 800x480 are
    // large, 320x480 is small. The same flag sets the dpi, the metrics and the image variants,
    // which have to agree.
    const bool large = std::min(options.width, options.height) >= 480;
    options.dpi = large ? 192 : 96;
    HResult result;
    auto screen = UiScreen::createWindow(options, &result);
    if (!screen) {
        std::fprintf(stderr, "vellix-toolkit-demo: no window (0x%08x); is a display there?\n", result.code());
        return 1;
    }
    const std::string resources = paths::resourceDir();
    UiMetricsInput in;
    in.dpi = options.dpi;
    in.screenHeight = options.height;
    in.clientWidth = options.width;
    in.clientHeight = options.height;
    in.smallScreen = !large;
    in.titleIconHeight = large ? 44 : 22;
    auto metrics = UiMetrics::compute(in);

    std::unique_ptr<WmImage> icon;
    // A failed load of the icon is deliberately not fatal; the demo goes on without stopping here.
    uiimage::imageFromResource(resources, large ? 1012 : 1011, &icon).ignore();
    const int v = large ? 2 : 1;
    // These locals keep ownership, as the screen is handed only raw pointers; they live until
    // after run() has returned.
    auto battery = bitmapOf(resources, 1091 + v);
    auto signal = bitmapOf(resources, 1101 + v);
    auto connection = bitmapOf(resources, 1111 + v);
    screen->setIndicatorImages(battery.get(), signal.get(), connection.get());
    screen->setTitleBar(metrics->titleBarHeight, u"Vellix", icon.get(), 7, 0x3A3430, 0x1E1A18, 0xFFFFFF,
                        metrics->titleFont.get());
    screen->setIndicatorValues(0, 80, 70, 2);

    // The menu is built before the panel exists, so this forwarder holds a reference to main()'s
    // pointer variable. It therefore sees the later assignment, where a copied pointer would stay
    // null. The variable must be set before a menu item can be chosen.
    class Handlers : public UiMenuSpec::EventHandler {
    public:
        explicit Handlers(DemoPanel*& p) : panel(p) {}
        void menuItemSelected(UiScreen& s, uint32_t id, const Text& t) override { panel->menuItemSelected(s, id, t); }
        DemoPanel*& panel;
    };
    DemoPanel* panelPointer = nullptr;
    Handlers handlers(panelPointer);
    // add() returns the new entry, and adding to that entry nests a level: Share Tag sits in Menu
    // and holds SMS and E-mail.
    UiMenuSpec bar;
    bar.add(1, u"Select", &handlers);
    UiMenuSpec& menu = bar.add(2, u"Menu", &handlers);
    menu.add(3, u"Tag Now", &handlers);
    menu.add(4, u"My Tags", &handlers);
    menu.add(5, u"Tag Chart", &handlers);
    UiMenuSpec& share = menu.add(6, u"Share Tag", &handlers);
    share.add(61, u"SMS", &handlers);
    share.add(62, u"E-mail", &handlers);
    menu.addSeparator();
    menu.add(7, u"Settings", &handlers);
    menu.add(8, u"Help", &handlers, false);
    menu.add(9, u"Exit", &handlers);
    screen->setSoftkeyBar(metrics->softkeyBarHeight, &bar, u"Select", u"Cancel", 0x3A3430, 0x1E1A18, 0xFFFFFF,
                          0x808080, Accent, metrics->softkeyFont.get());
    screen->setMenuStyle(metrics->menuFont.get(), metrics->menuItemHeight, UiMetrics::MenuBackground,
                         UiMetrics::MenuBorder, UiMetrics::MenuSelectedBackground, UiMetrics::MenuOpenParentBackground,
                         UiMetrics::MenuText, UiMetrics::MenuDisabledText, UiMetrics::MenuSelectedText);
    UiMessageBox::Style style;
    style.width = metrics->messageBoxWidth;
    style.height = metrics->messageBoxHeight * 3 / 4;
    style.titleFont = metrics->messageTitleFont.get();
    style.textFont = metrics->messageTextFont.get();
    style.buttonFont = metrics->messageButtonFont.get();
    style.background = 0x302A26;
    style.buttonFill = 0x1E1A18;
    style.buttonBorder = Accent;
    UiMessageBox::setMessageBoxStyle(style);
    const Text ok = u"OK", cancel = u"Cancel", yes = u"Yes", no = u"No";
    UiMessageBox::setMessageBoxLabels(&ok, &cancel, &yes, &no);

    DemoPanel panel(*screen, resources, large);
    // Has to happen before run(), since from then on a menu choice goes through this pointer.
    panelPointer = &panel;
    screen->setInputEventHandler(&panel);
    screen->setPanel(&panel);
    panel.build(*metrics);
    screen->show();
    screen->invalidateAll();
    screen->markDirty();
    const int code = screen->run();
    // The panel is declared after the screen and so is destroyed first; detaching it keeps the
    // screen from holding a pointer to a dead panel.
    screen->setPanel(nullptr);
    return code;
}
