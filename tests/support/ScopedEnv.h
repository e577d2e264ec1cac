#pragma once
// Test support: an environment variable set for the life of the object; what
// was there before (a value, or no variable) comes back afterwards.

#include <optional>
#include <string>

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // The value the variable had before, if any.
    const std::optional<std::string>& previous() const { return m_saved; }

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};
