// global_var: the process-wide store of named text values.
//
//   global_var::set_value("PROJECT_ABSOLUTE_PATH", dir.string());
//   std::string dir = global_var::get_value("PROJECT_ABSOLUTE_PATH", "");
//
// Start-up stores the program directory before any worker thread exists; the update checks read
// it back. Both operations are safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace korvanex::global_var {

void set_value(std::string_view name, std::string_view value);

// The value stored under `name`, or `default_value` when nothing is.
std::string get_value(std::string_view name, std::string_view default_value = {});

}  // namespace korvanex::global_var
