#pragma once
// The base of the retained component tree the window is drawn with: a
// rectangle placed in its parent's content coordinates, anchored to the
// parent's edges (fixed pixel margins, or percentages when neither edge of an
// axis is anchored), with visibility, focus, an optional listener and an
// optional cache bitmap painted instead of calling paint.
//
// What it is for: everything shown between the title bar and the softkey bar
// and in popups is a UiComponent inside a UiContainer inside the current
// UiScreenPanel. Subclasses implement paint and animate and override the
// on... hooks; a listener (EventHandler) can intercept the same events
// without subclassing. What it is not for: threads. Every call happens on the
// UI thread; other threads post to the screen (UiScreen::post).
//
// Painting is deferred: invalidate() and repaint(false) only mark the window
// area for the next frame. A container never owns its children; whoever
// creates a component deletes it, and deleting a component (even from inside
// its own handler) detaches it from its parent and from the screen first.

#include "toolkit/UiCanvas.h"
#include "toolkit/UiTypes.h"

#include <memory>

class UiBitmap;
class UiContainer;

class UiComponent {
public:
    // Listener for a component's events. Each default forwards to the
    // component's own hook, so an implementer overrides only what it intercepts.
    class EventHandler {
    public:
        virtual ~EventHandler() = default;
        virtual void moved(UiComponent& component, int32_t x, int32_t y);
        virtual void resized(UiComponent& component, int32_t width, int32_t height);
        virtual void focusLost(UiComponent& component, UiComponent* other);
        virtual void focusGained(UiComponent& component, UiComponent* other);
        virtual bool key(UiComponent& component, uint32_t key, bool isDown);
        virtual bool pointer(UiComponent& component, int32_t x, int32_t y, PenPhase phase);
    };

    UiComponent(int32_t x, int32_t y, int32_t width, int32_t height);
    virtual ~UiComponent();
    UiComponent(const UiComponent&) = delete;
    UiComponent& operator=(const UiComponent&) = delete;

    virtual void notifyMoved(int32_t x, int32_t y, bool notify);
    virtual void notifyResized(int32_t width, int32_t height, bool notify);
    virtual bool dispatchKey(uint32_t key, bool isDown);
    // x, y relative to this component.
    virtual bool dispatchPointer(int32_t x, int32_t y, PenPhase phase);
    // The canvas origin is at the component's top-left corner.
    virtual void paint(UiCanvas& canvas) = 0;
    // Advances running animations by one frame; returns busy.
    virtual bool animate() = 0;
    virtual void onMoved(int32_t, int32_t) {}
    virtual void onResized(int32_t, int32_t) {}
    virtual void onFocusLost(UiComponent*) {}
    virtual void onFocusGained(UiComponent*) {}
    virtual bool onKey(uint32_t, bool) { return false; }
    virtual bool onPointer(int32_t, int32_t, PenPhase) { return false; }
    // Sum of positions up to ancestor (no scroll offsets); false without a parent.
    virtual bool getPositionIn(UiPoint* point, const UiContainer* ancestor) const;
    // Window-client position; false without a parent; (0, 0) while rendering the cache.
    virtual bool getScreenPosition(UiPoint* point) const;
    virtual bool isVisible() const;
    virtual bool isOnScreen() const;
    virtual bool isContainer() const { return false; }

    void setPosition(int32_t x, int32_t y);
    void setSize(int32_t width, int32_t height, bool quiet = false);
    void setVisible(bool visible);
    void setAnchors(bool left, bool top, bool right, bool bottom);
    void setEnabled(bool enabled) { m_enabled = enabled; }
    void setEventHandler(EventHandler* handler) { m_handler = handler; }
    void requestFocus(bool scrollIntoView);
    void moveFocusOn(bool forward);
    void invalidate();
    void repaint(bool immediate = false);
    void renderToCache();
    void dropCache();

    int32_t x() const { return m_x; }
    int32_t y() const { return m_y; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    UiRect rect() const { return UiRect::fromSize(m_x, m_y, m_width, m_height); }
    bool visibleFlag() const { return m_visible; }
    bool isEnabled() const { return m_enabled; }
    bool isFocused() const { return m_focused; }
    UiContainer* parent() const { return m_parent; }
    EventHandler* eventHandler() const { return m_handler; }
    const UiBitmap* cache() const { return m_cache.get(); }
    bool isRenderingCache() const { return m_renderingCache; }
    bool anchorLeft() const { return m_anchorLeft; }
    bool anchorTop() const { return m_anchorTop; }
    bool anchorRight() const { return m_anchorRight; }
    bool anchorBottom() const { return m_anchorBottom; }
    int32_t marginLeft() const { return m_marginLeft; }
    int32_t marginTop() const { return m_marginTop; }
    int32_t marginRight() const { return m_marginRight; }
    int32_t marginBottom() const { return m_marginBottom; }

    // Handlers may delete the component they report on; code that goes on
    // using a component after calling out keeps this token and checks it first.
    using AliveToken = std::shared_ptr<bool>;
    AliveToken aliveToken() const { return m_alive; }

protected:
    // Calls the handler's event or the hook.
    bool emitKey(uint32_t key, bool isDown);
    bool emitPointer(int32_t x, int32_t y, PenPhase phase);
    void emitFocusLost(UiComponent* other);
    void emitFocusGained(UiComponent* other);

private:
    friend class UiContainer;
    friend class UiScreen;

    // Margins from the parent's size (pixels, or percent on an unanchored axis).
    void computeMargins();
    // Bookkeeping after a move or resize with a parent.
    void afterGeometryChange();

    int32_t m_x;
    int32_t m_y;
    int32_t m_width;
    int32_t m_height;
    bool m_visible = true;
    bool m_anchorLeft = true;
    bool m_anchorTop = true;
    bool m_anchorRight = false;
    bool m_anchorBottom = false;
    UiContainer* m_parent = nullptr;
    bool m_enabled = true;
    bool m_focused = false;
    EventHandler* m_handler = nullptr;
    int32_t m_marginLeft = 0;
    int32_t m_marginTop = 0;
    int32_t m_marginRight = 0;
    int32_t m_marginBottom = 0;
    int32_t m_penDownX = 0;
    int32_t m_penDownY = 0;
    int32_t m_penDownScrollX = 0;
    int32_t m_penDownScrollY = 0;
    std::unique_ptr<UiBitmap> m_cache;
    bool m_renderingCache = false;
    AliveToken m_alive;
};
