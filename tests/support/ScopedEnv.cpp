/*
 * Remembers the variable's current value, overwrites it, and on destruction puts the old value
 * back or unsets the variable.
 */
#include "tests/support/ScopedEnv.h"

#include <cstdlib>

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : m_name(std::move(name)) {
    if (const char* v = std::getenv(m_name.c_str())) {
        // Copied at once, since the setenv below may invalidate getenv's pointer.
        m_saved = v;
    }
    setenv(m_name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (m_saved) {
        setenv(m_name.c_str(), m_saved->c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}
