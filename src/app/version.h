// The program's version, shown in the window title and the version box.
#pragma once

#include <string_view>

namespace korvanex {

inline constexpr std::string_view versionGlobal = "1.1.0";

}  // namespace korvanex
