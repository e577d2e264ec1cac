#pragma once
// Test support: the text behind a percent-encoded address part ("%20" is a
// space), to compare what a launcher was given with what was meant.

#include <string>

namespace percent {
std::string decoded(const std::string& encoded);
}
