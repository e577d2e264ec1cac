/*
 * Runs one tag from listening to result and keeps the status line and the animation in step with
 * it. Activation posts startTag, which creates a Run and starts a worker that calls the logic's
 * Tag. The logic reports phases through phaseCallback on that thread, and each visible change is
 * posted back and applied only if Run::panel() still finds the panel the run belongs to. The
 * worker finally posts the result to finishTag, which picks the next screen. Cancel leaves the
 * screen at once, and the abandoned thread ends on its own.
 */
#include "screens/VlxUiSpnlTagNow.h"

#include "imaging/WmImage.h"
#include "logic/VlxAppLogicMarketplace.h"
#include "logic/VlxMessenger.h"
#include "platform/Event.h"
#include "screens/UiAnimationImpl.h"
#include "screens/VlxAdvertSlot.h"
#include "screens/VlxUiAdvert.h"
#include "settings/VlxAppSettings.h"
#include "shell/VlxAppMgr.h"
#include "storage/VlxAppData.h"
#include "storage/VlxTrack.h"
#include "toolkit/UiBitmap.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiFont.h"
#include "toolkit/UiLabel.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr uint32_t MessageListening = 0x1003D;
constexpr uint32_t MessageSending = 0x1003E;
constexpr uint32_t MessageMatching = 0x1003F;
constexpr int32_t ImageBackground = 9;
constexpr int32_t ImageLogo = 10;
// How often a wait for the circle looks whether the tag was stopped meanwhile.
constexpr uint32_t WaitSliceMs = 50;

} // namespace

// One tag's state shared by the panel and its tag thread; it outlives the
// panel when the panel goes while the thread still ends its work.
struct VlxUiSpnlTagNow::Run {
    Run(VlxAppMgr& m, uint64_t s) : manager(m), serial(s) {}
    VlxAppMgr& manager;
    const uint64_t serial;
    // Set by Cancel and by the panel's destructor; it ends the wait for the circle, not the tag
    // itself.
    std::atomic<bool> stop{false};
    // Starts as true, before the worker has run, so startTag can't start a second tag in the gap.
    std::atomic<bool> running{true};
    // Made by the tag thread when listening starts; set when the circle is full.
    std::shared_ptr<Event> listening;

    // The panel of this run when it still exists (UI thread only).
    VlxUiSpnlTagNow* panel() const {
        // The serial rejects a panel that was made after this run's panel had gone; comparing
        // m_run rejects an older run on the same panel.
        auto* current = static_cast<VlxUiSpnlTagNow*>(manager.getScreen(VlxAppMgr::ScreenTagNow));
        // A run that was cancelled, or replaced by a newer one, shows nothing more.
        if (current == nullptr || current->serial() != serial || current->m_run.get() != this) {
            return nullptr;
        }
        return current;
    }
    void waitForListeningEnd() const {
        // Without an event no listening phase was reported, so there is no circle to wait for.
        if (!listening) {
            return;
        }
        // Waiting in slices lets a stop be noticed after about 50 ms at most, even if the
        // animation never sets the event.
        while (listening->wait(WaitSliceMs) == WaitTimeout) {
            if (stop.load() || manager.logic().IsCancelled()) {
                return;
            }
        }
    }
};

VlxUiSpnlTagNow::VlxUiSpnlTagNow(VlxAppMgr& manager, uint32_t mode) : VlxUiScreenPanel(manager) {
    setMode(mode);
    setHeader(std::nullopt, false);
    setClipChildren(false);
    setEventHandler(this);
    const int32_t dpi = manager.screen().dpi().y;
    // Converts 11 points to pixels, rounded to the nearest. At 96 dpi, (1056 + 36) / 72 gives 15.
    m_font = UiFont::create(static_cast<int32_t>((int64_t{dpi} * 11 + 36) / 72), 700);

    m_backgroundBitmap = manager.loadBitmap(ImageBackground);
    m_logo = manager.loadBitmap(ImageLogo);
    if (m_backgroundBitmap) {
        m_background = std::make_unique<UiLabel>(0, 0, m_backgroundBitmap->width(),
                                                 m_backgroundBitmap->height(),
                                                 m_backgroundBitmap.get(), false, false);
        addChild(m_background.get());
    }
    // The slot exists only when the settings allow adverts on this screen, so its users test
    // m_advert for null.
    if (VlxUiAdvert::shownOn(VlxUiAdvert::TagIt, manager.settings().GetNoAdvertScreens())) {
        m_advert = std::make_unique<VlxAdvertSlot>(*this, content().width());
        m_advert->component().setAnchors(true, true, true, false);
        m_advert->setChangedHandler([this] {
            layout();
            invalidate();
        });
        addChild(&m_advert->component());
    }
    m_animation = std::make_unique<UiAnimationImpl>(*this, m_logo.get());
    // The circle takes as long to fill as the recording lasts; seconds become milliseconds, so 10
    // gives 10000.
    m_animation->setDuration(manager.settings().GetRecordSeconds() * 1000);
    addChild(m_animation.get());
    m_status = std::make_unique<UiLabel>(0, 0, content().width(), m_font->height() + 8, false,
                                         Text(), m_font.get(), VlxAppMgr::ColourText, false);
    m_status->setAlignment(UiLabel::Align::Centre);
    m_status->setAnchors(true, true, true, false);
    addChild(m_status.get());
    layout();
}

VlxUiSpnlTagNow::~VlxUiSpnlTagNow() {
    if (m_run) {
        // Stop is set before the event, so a thread waiting for the circle wakes at once and
        // doesn't wait for a panel that is going. The thread's own reference keeps the Run alive
        // after that.
        m_run->stop.store(true);
        if (m_run->listening) {
            m_run->listening->set();
        }
    }
    removeAllChildren();
}

const VlxUiAdvert* VlxUiSpnlTagNow::advert() const {
    return m_advert ? &m_advert->component() : nullptr;
}

VlxUiSpnlTagNow::UiAnimation& VlxUiSpnlTagNow::animation() {
    return *m_animation;
}

bool VlxUiSpnlTagNow::tagRunning() const {
    return m_run && m_run->running.load();
}

const UiMenuSpec* VlxUiSpnlTagNow::softkeyMenu() {
    if (!m_menu) {
        m_menu = std::make_unique<UiMenuSpec>();
        m_menu->add(CommandCancel, manager().message(VlxAppMgr::MessageCancel), this);
    }
    return m_menu.get();
}

void VlxUiSpnlTagNow::refresh(uint32_t mode) {
    // Mode 0 is taken as it is here and doesn't mean keeping the old mode, as it does in the tag
    // list.
    setMode(mode);
    m_status->setText(Text());
    m_animation->reset();
    invalidate();
}

void VlxUiSpnlTagNow::resized(UiComponent& component, int32_t width, int32_t height) {
    if (&component == this) {
        layout();
    }
    UiComponent::EventHandler::resized(component, width, height);
}

void VlxUiSpnlTagNow::layout() {
    const int32_t w = content().width();
    const int32_t h = content().height();
    if (m_background) {
        m_background->setPosition((w - m_background->width()) / 2, (h - m_background->height()) / 2);
    }
    int32_t top = 0;
    if (m_advert && m_advert->shown()) {
        UiComponent& strip = m_advert->component();
        strip.setPosition(0, 0);
        strip.setSize(w, manager().metrics().advertHeight);
        top = strip.height();
    }
    m_status->setPosition(0, top);
    m_status->setSize(w, m_status->height());
    const int32_t below = m_status->y() + m_status->height();
    // The side is the smallest of 80 percent of the width, the height left under the status line,
    // 300, and one and a half times the logo's width. With a content of 240 by 320, a status line
    // ending at 30 and a logo 100 wide, it is min(192, 290, 300) = 192 and then 150.
    int32_t s = std::min({w * 80 / 100, h - below, 300});
    if (m_logo) {
        s = std::min(s, m_logo->width() * 3 / 2);
    }
    // Little or no room would give a size of zero or less.
    s = std::max(s, 1);
    m_animation->setSize(s, s);
    // Centred across the width and in the height from the status line's top downwards. In the
    // example above, with the status line at 0, that is x 45 and y 85.
    m_animation->setPosition((w - s) / 2, m_status->y() + (h - m_status->y() - s) / 2);
}

void VlxUiSpnlTagNow::onPanelActivated() {
    const uint64_t serial = this->serial();
    VlxAppMgr& mgr = manager();
    // Started from the next frame, outside the screen's panel switch.
    mgr.post([&mgr, serial] {
        auto* panel = static_cast<VlxUiSpnlTagNow*>(mgr.getScreen(VlxAppMgr::ScreenTagNow));
        // The panel may have been replaced or left between the post and this call.
        if (panel != nullptr && panel->serial() == serial && mgr.currentPanel() == panel) {
            panel->startTag();
        }
    });
}

void VlxUiSpnlTagNow::startTag() {
    if (tagRunning()) {
        return;
    }
    VlxAppLogic& logic = manager().logic();
    // A cancelled tag may still be winding down in the logic, and a new one has to wait until it
    // is idle.
    if (logic.IsCancelled()) {
        logic.WaitForIdle(VlxAppLogic::Block::Yes);
    }
    // Tested after the wait, so that no recording starts for a panel that is no longer in front or
    // while the program is ending.
    if (manager().currentPanel() != this || manager().exiting()) {
        return;
    }
    if (m_advert) {
        const bool wasShown = m_advert->shown();
        m_advert->request(VlxUiAdvert::TagIt, 0);
        // The strip takes room from the status line and the circle, so the layout is redone only
        // if it came or went.
        if (wasShown != m_advert->shown()) {
            layout();
        }
    }
    invalidate();
    auto run = std::make_shared<Run>(manager(), serial());
    // Replacing m_run also cuts off an earlier run, whose panel() returns null from here on.
    m_run = run;
    VlxAppMgr& mgr = manager();
    mgr.startWorker([run, &mgr] {
        // The plain pointer given to Tag is good for the whole call because the lambda holds a
        // shared_ptr to the Run.
        uint32_t result = mgr.logic().Tag(&VlxUiSpnlTagNow::phaseCallback, run.get()).code();
        uint32_t recordId = 0;
        std::shared_ptr<VlxTrack> track;
        if (result == hr::Ok) {
            track = mgr.takeTaggedTrack();
            // A successful tag without a track can't be stored or shown, so it is turned into an
            // error.
            if (!track) {
                result = hr::Unexpected;
            } else {
                const HResult added = mgr.data().AddMyTag(*track, &recordId);
                if (added.failed()) {
                    // Nothing refers to the tag's images and add-on use any more.
                    mgr.data().ReleaseTrack(*track).ignore();
                    mgr.logic().Messenger().ShowFailure(added.code(), VlxMessenger::Retry::No);
                    // The user has been told already. This code matches none of finishTag's
                    // special results, so it just leaves the screen.
                    result = hr::Handled;
                }
            }
        }
        mgr.post([run, &mgr, result, recordId, track] {
            // Done before the panel is looked up, so the track becomes the current one even if the
            // panel has gone, and it is in place when finishTag opens the details.
            if (result == hr::Ok && track) {
                mgr.currentTrack() = *track;
                mgr.setCurrentTrackRecord(recordId);
            }
            if (VlxUiSpnlTagNow* panel = run->panel()) {
                panel->finishTag(result, recordId);
            }
        });
        run->running.store(false);
    });
}

void VlxUiSpnlTagNow::phaseCallback(void* context, uint32_t phase) {
    // Runs on the tag thread and must not touch the panel directly. Blocking here also holds up
    // the logic, which is how a phase is made to wait for the circle.
    auto* run = static_cast<Run*>(context);
    VlxAppMgr& mgr = run->manager;
    const auto apply = [run, &mgr](uint32_t p) {
        // The task gets its own reference to the event, taken on the tag thread, and doesn't read
        // run->listening later.
        const std::shared_ptr<Event> listening = run->listening;
        mgr.post([run, p, listening] {
            if (VlxUiSpnlTagNow* panel = run->panel()) {
                if (p == VlxAppLogic::PhaseRecording) {
                    panel->m_animation->setListeningEvent(listening);
                }
                panel->applyPhase(p);
            }
        });
    };
    switch (phase) {
    case VlxAppLogic::PhaseRecording:
        // Manual reset matters because sending, waiting and matched all wait on this event. Once
        // the circle is full they all pass; with automatic reset only the first would.
        run->listening = std::make_shared<Event>(Event::Reset::Manual, false);
        apply(phase);
        break;
    case VlxAppLogic::PhaseSending:
    case VlxAppLogic::PhaseWaiting:
        // An early phase change waits here until the circle is full, so the listening animation
        // isn't cut short.
        run->waitForListeningEnd();
        apply(phase);
        break;
    case VlxAppLogic::PhaseMatched:
        run->waitForListeningEnd();
        apply(phase);
        // The finishing beat shows for half a second before the result.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        apply(4);
        break;
    default:
        apply(4);
        break;
    }
}

void VlxUiSpnlTagNow::applyPhase(uint32_t phase) {
    UiAnimation& animation = *m_animation;
    // A phase may be reported again, so the animation changes only if it isn't in the matching
    // state yet; a repeat would otherwise restart the motion.
    switch (phase) {
    case VlxAppLogic::PhaseRecording:
        m_status->setText(manager().message(MessageListening));
        if (animation.getState() != VlxListeningMotion::Listening) {
            animation.start(VlxListeningMotion::Listening);
        }
        break;
    case VlxAppLogic::PhaseSending:
        m_status->setText(manager().message(MessageSending));
        if (animation.getState() != VlxListeningMotion::Sending) {
            animation.setState(VlxListeningMotion::Sending);
            animation.resume();
        }
        break;
    case VlxAppLogic::PhaseWaiting:
        m_status->setText(manager().message(MessageMatching));
        if (animation.getState() != VlxListeningMotion::Matching) {
            animation.setState(VlxListeningMotion::Matching);
        }
        break;
    case VlxAppLogic::PhaseMatched:
        m_status->setText(Text());
        if (animation.getState() != VlxListeningMotion::Finishing) {
            animation.setState(VlxListeningMotion::Finishing);
        }
        break;
    default:
        animation.pause();
        break;
    }
    m_status->repaint();
    animation.repaint();
}

void VlxUiSpnlTagNow::finishTag(uint32_t result, uint32_t) {
    VlxAppMgr& mgr = manager();
    if (result == hr::Ok) {
        if (VlxUiScreenPanel* list = mgr.getScreen(VlxAppMgr::ScreenTagList)) {
            // Only My Tags gains a row from a new tag. Mode 0 makes the list read its rows again
            // without changing mode.
            if (list->mode() == 1) {
                list->refresh(0);
            }
        }
        mgr.showScreen(VlxAppMgr::ScreenTrackDetails, 1, true);
        return;
    }
    if (result == hr::NothingFound) {
        mgr.showScreen(VlxAppMgr::ScreenNoMatch, 1, true);
        return;
    }
    if (result == hr::Abort) {
        return; // Cancel has navigated already
    }
    // The remaining results are failures, including those already shown to the user. None of them
    // has a screen of its own, so the panel is simply left.
    if (!mgr.settings().GetAppService()) {
        mgr.showScreen(VlxAppMgr::ScreenWelcome, 1, false);
    } else {
        goBack();
    }
    m_animation->reset();
}

void VlxUiSpnlTagNow::menuItemSelected(UiScreen&, uint32_t identifier, const Text&) {
    if (identifier != CommandCancel) {
        return;
    }
    // If the logic refuses to cancel, nothing changes here and the tag runs on to its normal end.
    if (manager().logic().Cancel()) {
        if (m_run) {
            // Frees a thread that is waiting for the circle, so that the logic can get back to
            // idle before the next tag.
            m_run->stop.store(true);
        }
        m_animation->pause();
        goBack();
        m_animation->reset();
    }
}

void VlxUiSpnlTagNow::goBack() {
    VlxAppMgr& mgr = manager();
    const uint32_t previous = mgr.previousScreenId();
    // These are places not to return to: no previous screen, the splash, this screen itself, a
    // no-match result, or the welcome screen in mode 2. Tagging again from the no-match screen and
    // cancelling therefore leads to the manager's home choice, not to the old result.
    const bool home = previous == VlxAppMgr::ScreenNoMatch || previous == VlxAppMgr::ScreenSplash ||
                      previous == 0 || previous == VlxAppMgr::ScreenTagNow ||
                      (previous == VlxAppMgr::ScreenWelcome && mgr.previousMode() == 2);
    if (home) {
        const VlxAppMgr::StartupChoice choice = mgr.startupScreen(true);
        mgr.showScreen(choice.screen, choice.mode, true);
        return;
    }
    const bool exists = mgr.getScreen(previous) != nullptr;
    // An existing panel gets 0, which the tag list's refresh takes as keeping its mode. A panel
    // that has been destroyed is given the mode it last had.
    mgr.showScreen(previous, exists ? 0 : mgr.previousMode(), true);
}
