#pragma once
// A menu description for the softkey bar and its menus: an item with an
// identifier (0 marks a separator), a text, an enabled flag, a listener called
// when the item is chosen as a command, and sub-items (copied deeply) that
// make it open a sub-menu instead. The bar menu is a UiMenuSpec whose own
// identifier is 0 and which has at most two items: the left and right soft key.

#include "platform/Text.h"

#include <cstdint>
#include <string>
#include <vector>

class UiScreen;

class UiMenuSpec {
public:
    class EventHandler {
    public:
        virtual ~EventHandler() = default;
        virtual void menuItemSelected(UiScreen& screen, uint32_t identifier, const Text& text) = 0;
    };

    UiMenuSpec() = default;
    UiMenuSpec(uint32_t identifier, Text label, EventHandler* handler = nullptr, bool enabled = true)
        : m_identifier(identifier), m_text(std::move(label)), m_utf8(text::toUtf8(m_text)),
          m_enabled(enabled), m_handler(handler) {}

    // Appends a copy of an item; returns it for chaining sub-items.
    UiMenuSpec& add(const UiMenuSpec& item) {
        m_items.push_back(item);
        return m_items.back();
    }
    UiMenuSpec& add(uint32_t identifier, Text label, EventHandler* handler = nullptr,
                    bool enabled = true) {
        return add(UiMenuSpec(identifier, std::move(label), handler, enabled));
    }
    UiMenuSpec& addSeparator() { return add(UiMenuSpec()); }

    uint32_t identifier() const { return m_identifier; }
    const Text& text() const { return m_text; }
    const std::string& utf8() const { return m_utf8; }
    bool enabled() const { return m_enabled; }
    bool isSeparator() const { return m_identifier == 0; }
    bool hasSubItems() const { return !m_items.empty(); }
    EventHandler* handler() const { return m_handler; }
    void setHandler(EventHandler* handler) { m_handler = handler; }
    void setText(Text label) {
        m_text = std::move(label);
        m_utf8 = text::toUtf8(m_text);
    }
    void setEnabled(bool enabled) { m_enabled = enabled; }

    int32_t itemCount() const { return static_cast<int32_t>(m_items.size()); }
    const UiMenuSpec* item(int32_t index) const {
        return index >= 0 && index < itemCount() ? &m_items[static_cast<size_t>(index)] : nullptr;
    }
    UiMenuSpec* item(int32_t index) {
        return index >= 0 && index < itemCount() ? &m_items[static_cast<size_t>(index)] : nullptr;
    }
    Text itemText(int32_t index) const { return item(index) ? item(index)->text() : Text(); }
    bool itemEnabled(int32_t index) const { return item(index) && item(index)->enabled(); }
    // -1 when no direct item has the identifier.
    int32_t indexOf(uint32_t identifier) const {
        for (int32_t i = 0; i < itemCount(); ++i)
            if (m_items[static_cast<size_t>(i)].m_identifier == identifier) return i;
        return -1;
    }
    // Sets the flag of the direct item with the identifier; false when absent.
    bool setEnabled(uint32_t identifier, bool enabled) {
        const int32_t i = indexOf(identifier);
        if (i < 0) return false;
        m_items[static_cast<size_t>(i)].m_enabled = enabled;
        return true;
    }

private:
    uint32_t m_identifier = 0;
    Text m_text;
    std::string m_utf8;
    bool m_enabled = true;
    EventHandler* m_handler = nullptr;
    std::vector<UiMenuSpec> m_items;
};
