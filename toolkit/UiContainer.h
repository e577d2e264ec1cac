#pragma once
// A component that holds children (not owned; insertion order is paint and
// navigation order), lays them out by their anchors when it is resized, clips
// and paints them, scrolls its content on one axis by pen drag, flick, key
// steps and scroll-into-view (eased over 500 ms), draws optional scroll arrows
// and a border, and moves the keyboard focus between its children with a key
// pair (up and down by default). A container with key navigation ends the
// bubbling of unhandled keys.

#include "toolkit/UiComponent.h"

#include <vector>

class UiContainer : public UiComponent {
public:
    UiContainer(int32_t x, int32_t y, int32_t width, int32_t height);
    ~UiContainer() override;

    void notifyResized(int32_t width, int32_t height, bool notify) override;
    bool dispatchKey(uint32_t key, bool isDown) override;
    bool dispatchPointer(int32_t x, int32_t y, PenPhase phase) override;
    void paint(UiCanvas& canvas) override;
    bool animate() override;
    void onFocusLost(UiComponent* other) override;
    void onFocusGained(UiComponent* other) override;
    bool isContainer() const override { return true; }

    virtual void addChild(UiComponent* child);
    virtual void insertChild(UiComponent* child, UiComponent* reference, bool after);
    virtual void removeChild(UiComponent* child);
    virtual void removeAllChildren();
    virtual bool isTransparent() const { return m_transparent; }
    virtual UiColour getBackgroundColor() const { return m_backgroundColor; }
    virtual bool isKeyNavigationEnabled() const { return m_keyNavigation; }
    virtual uint32_t getPreviousKey() const { return m_previousKey; }
    virtual uint32_t getNextKey() const { return m_nextKey; }
    virtual void setTransparent(bool transparent);
    virtual void setBackgroundColor(UiColour colour);
    virtual void setBorder(uint32_t width, UiColour colour);
    virtual void setBorderSides(bool left, bool top, bool right, bool bottom);
    virtual void setClipChildren(bool clip);
    virtual void setKeyNavigation(bool enabled, uint32_t previousKey, uint32_t nextKey);
    virtual void setScrollIndicators(bool on);
    virtual void setScrollIndicatorsWhenFocusedOnly(bool on);
    virtual void setVertical(bool vertical);
    virtual void setScrollable(bool scrollable);
    virtual bool hasOverflow() const;
    virtual void resetScroll(bool keepFocusVisible);
    virtual void setScrollIndicatorStyle(UiColour fill, UiColour outline, uint32_t size);

    // The deepest on-screen component under a point given in the parent's
    // frame; null outside the container, the container itself when no child is hit.
    UiComponent* hitTest(int32_t x, int32_t y);
    // Focus navigation from `from` (null: enter at the first or last child).
    bool navigateFocus(UiComponent* from, bool forward, bool climb);
    // Scrolls a child (or a deeper descendant, position given relative to this
    // container) into view here and in every ancestor.
    void scrollIntoView(UiComponent* child);
    // Starts a scroll to an offset on the axis (animated: eased over 500 ms).
    void scrollTo(int32_t target, bool animated);
    void setScrollOffset(int32_t x, int32_t y);

    const std::vector<UiComponent*>& children() const { return m_children; }
    uint32_t contentWidth() const { return m_contentWidth; }
    uint32_t contentHeight() const { return m_contentHeight; }
    int32_t scrollX() const { return m_scrollX; }
    int32_t scrollY() const { return m_scrollY; }
    int32_t scrollDirection() const { return m_scrollDirection; }
    int32_t scrollTarget() const { return m_scrollTo; }
    bool isVertical() const { return m_vertical; }
    bool isScrollable() const { return m_scrollable; }
    bool scrollIndicators() const { return m_scrollIndicators; }
    uint32_t indicatorSize() const { return m_indicatorSize; }
    bool isTapPending() const { return m_tapPending; }

    // Scroll geometry constants.
    static constexpr int32_t ScrollDurationMs = 500;
    static constexpr int32_t OverscrollPixels = 20;
    static constexpr int32_t KeyScrollStep = 50;
    static constexpr int32_t DragThreshold = 19;

protected:
    void recomputeContentExtent();
    // The offset, view size and content size on the scroll axis.
    int32_t axisOffset() const { return m_vertical ? m_scrollY : m_scrollX; }
    int32_t axisView() const { return m_vertical ? height() : width(); }
    int32_t axisContent() const {
        return static_cast<int32_t>(m_vertical ? m_contentHeight : m_contentWidth);
    }
    void paintChildren(UiCanvas& canvas);
    void paintIndicators(UiCanvas& canvas);
    void paintBorder(UiCanvas& canvas);

private:
    friend class UiComponent;

    void layoutChild(UiComponent* child);
    bool keyScrollStep(UiComponent* item, bool forward);
    void scrollIntoViewAt(UiComponent* item, int32_t position, int32_t length);
    bool focusInside() const;
    bool penTargetInside() const;
    void repaintIndicatorContainers();
    void attach(UiComponent* child);

    bool m_transparent = true;
    UiColour m_backgroundColor = 0;
    uint32_t m_borderWidth = 0;
    UiColour m_borderColor = 0;
    bool m_borderLeft = true;
    bool m_borderTop = true;
    bool m_borderRight = true;
    bool m_borderBottom = true;
    bool m_clipChildren = true;
    bool m_keyNavigation = true;
    uint32_t m_previousKey = vk::Up;
    uint32_t m_nextKey = vk::Down;
    bool m_scrollIndicators = false;
    bool m_indicatorsWhenFocusedOnly = true;
    UiColour m_indicatorFill = 0x00FFFFFF;
    UiColour m_indicatorOutline = 0x00505050;
    uint32_t m_indicatorSize = 6;
    bool m_vertical = true;
    bool m_scrollable = true;
    std::vector<UiComponent*> m_children;
    uint32_t m_contentWidth = 0;
    uint32_t m_contentHeight = 0;
    int32_t m_scrollX = 0;
    int32_t m_scrollY = 0;
    int32_t m_scrollDirection = 0;
    int32_t m_scrollFrom = 0;
    int32_t m_scrollTo = 0;
    uint32_t m_scrollStartTick = 0;
    bool m_scrollAnimated = false;
    int32_t m_lastPenX = 0;
    int32_t m_lastPenY = 0;
    uint32_t m_lastPenTick = 0;
    int32_t m_flickX = 0;
    int32_t m_flickY = 0;
    uint32_t m_flickTick = 0;
    uint32_t m_lastFlickTick = 0;
    bool m_tapPending = false;
};
