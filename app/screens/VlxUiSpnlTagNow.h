#pragma once
// The panel shown while a tag runs (screen 3). When it becomes current it
// starts the tag on a thread of its own, shows the tag's phase
// ("Listening...", "Sending...", "Matching...") in a status label and plays
// the listening animation; when the tag ends it goes on to the track details,
// the no-match panel or back. The tag itself is the application logic's; this
// panel starts it, reflects its phases and offers Cancel.
//
// The tag thread never touches components: each phase is posted to the UI
// thread. The one thing the two share is the "listening done" event of the
// current run, which the UI thread sets when it paints the completed circle
// and the tag thread waits for before it shows the next phase, so the screen
// never leaves "Listening..." before the sweep is full however early the
// recording ended.

#include "shell/VlxUiScreenPanel.h"
#include "toolkit/UiComponent.h"
#include "toolkit/UiMenuSpec.h"

#include <atomic>
#include <memory>

class Event;
class UiBitmap;
class UiFont;
class UiLabel;
class UiAnimationImpl;
class VlxAdvertSlot;
class VlxUiAdvert;
class WmImage;

class VlxUiSpnlTagNow final : public VlxUiScreenPanel,
                              public UiMenuSpec::EventHandler,
                              public UiComponent::EventHandler {
public:
    // The listening animation's interface.
    class UiAnimation : public UiComponent {
    public:
        using UiComponent::UiComponent;
        virtual void reset() = 0;
        virtual void start(uint32_t state) = 0;
        virtual void pause() = 0;
        virtual void resume() = 0;
        virtual bool isRunning() const = 0;
        virtual void setState(uint32_t state) = 0;
        virtual void setDuration(uint32_t ms) = 0;
        // Waits (any thread but the UI thread's frames) until the circle is full.
        virtual void waitForListeningEnd() = 0;
        virtual uint32_t getState() const = 0;
    };

    static constexpr uint32_t CommandCancel = 1;

    VlxUiSpnlTagNow(VlxAppMgr& manager, uint32_t mode);
    ~VlxUiSpnlTagNow() override;

    const UiMenuSpec* softkeyMenu() override;
    void onBack() override {}
    std::optional<std::u16string> helpTopic() const override { return u"tagnow"; }
    void refresh(uint32_t mode) override;

    void menuItemSelected(UiScreen& screen, uint32_t identifier, const Text& text) override;
    void resized(UiComponent& component, int32_t width, int32_t height) override;

    // The logic's phase callback; context is the run's state.
    static void phaseCallback(void* context, uint32_t phase);

    UiAnimation& animation();
    const UiLabel& statusLabel() const { return *m_status; }
    // Null when this screen carries no advert.
    const VlxUiAdvert* advert() const;
    // True while a tag thread of this panel runs.
    bool tagRunning() const;

protected:
    void onPanelActivated() override;

private:
    struct Run;

    void startTag();
    void applyPhase(uint32_t phase);
    void finishTag(uint32_t result, uint32_t recordId);
    void goBack();
    void layout();

    std::unique_ptr<UiMenuSpec> m_menu;
    std::unique_ptr<UiFont> m_font;
    std::unique_ptr<WmImage> m_backgroundImage;
    std::unique_ptr<UiBitmap> m_backgroundBitmap;
    std::unique_ptr<UiLabel> m_background;
    // Unless the configuration keeps adverts off this screen.
    std::unique_ptr<VlxAdvertSlot> m_advert;
    std::unique_ptr<UiBitmap> m_logo;
    std::unique_ptr<UiAnimationImpl> m_animation;
    std::unique_ptr<UiLabel> m_status;
    std::shared_ptr<Run> m_run;
};
