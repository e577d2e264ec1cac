#pragma once
// The Tag Now screen's listening animation: a translucent black pie behind a
// centred logo that grows in, sweeps once round over the listening time and
// then pulses while the tag is sent and matched (the motion itself is
// VlxListeningMotion). Painting the completed circle while listening sets the
// run's "listening done" event, which the tag thread waits for.

#include "screens/VlxListeningMotion.h"
#include "screens/VlxUiSpnlTagNow.h"

#include <memory>

class Event;
class UiBitmap;

class UiAnimationImpl final : public VlxUiSpnlTagNow::UiAnimation {
public:
    UiAnimationImpl(VlxUiSpnlTagNow& owner, const UiBitmap* logo);

    void reset() override;
    void start(uint32_t state) override;
    void pause() override { m_running = false; }
    void resume() override { m_running = true; }
    bool isRunning() const override { return m_running; }
    void setState(uint32_t state) override;
    void setDuration(uint32_t ms) override { m_motion.setDuration(ms); }
    void waitForListeningEnd() override;
    uint32_t getState() const override { return m_motion.state(); }

    // The event the next listening state signals (made by the tag thread,
    // which waits for it); none: one of its own.
    void setListeningEvent(std::shared_ptr<Event> event) { m_listeningDone = std::move(event); }

    void paint(UiCanvas& canvas) override;
    bool animate() override;
    void onResized(int32_t width, int32_t height) override;

    const VlxListeningMotion& motion() const { return m_motion; }

private:
    VlxUiSpnlTagNow& m_owner;
    const UiBitmap* m_logo;
    VlxListeningMotion m_motion;
    bool m_running = false;
    std::shared_ptr<Event> m_listeningDone;
};
