// Start-up decisions made before any window exists: where the program lives, whether an update
// copy takes over, and where the files of the run (settings, history, logs, known_hosts) go.
//
// Typical use in main(), in this order:
//
//   ProgramLocation loc = locate_program();                 // program dir, update-copy flag
//   if (!loc.update_copy && run_handover(loc.program_dir, args)) return 0;  // the copy runs now
//   global_var::set_value("PROJECT_ABSOLUTE_PATH", loc.program_dir.string());
//   DataDir data = choose_data_dir(loc.program_dir);        // data.message is the first trace line
//   ... choose the language, build and show the window ...
//   if (loc.update_copy) replace_main_executable(loc.program_dir, loc.executable);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvanex {

// File name of the main executable in the program directory and in its "temp" folder.
inline constexpr std::string_view kExecutableName = "Korvanex";

struct ProgramLocation {
  std::filesystem::path executable;   // the running file, links resolved
  std::filesystem::path program_dir;  // PROJECT_ABSOLUTE_PATH
  bool update_copy = false;           // updateKorvanex: running from the folder "temp"
};

// The program directory of an executable: its folder, or that folder's parent when the folder
// is named exactly "temp" (then update_copy is true).
ProgramLocation locate_program(const std::filesystem::path& executable);
// The same for the running process (/proc/self/exe).
ProgramLocation locate_program();

enum class HandoverAction {
  kNone,         // no update copy in temp/
  kCopyRemoved,  // the copy equals the main executable and was deleted (or could not be)
  kStartCopy,    // the copy differs: start it and end this process
};

struct HandoverDecision {
  HandoverAction action = HandoverAction::kNone;
  std::filesystem::path copy;       // <program dir>/temp/Korvanex
  std::vector<std::string> errors;  // reading or deleting failed; start-up goes on
};

// Compares temp/Korvanex with Korvanex by MD5. A copy equal to the main executable is deleted
// here. A read error gives kNone with the error listed.
HandoverDecision decide_handover(const std::filesystem::path& program_dir);

// decide_handover, its errors written to standard output, and the start of a differing copy
// (detached, with `args`). True means the copy runs now and this process must end at once.
// When the copy cannot be started, that is reported and false is answered, so the normal run
// goes on instead of leaving the user with no program at all.
[[nodiscard]] bool run_handover(const std::filesystem::path& program_dir,
                                const std::vector<std::string>& args);

// The update copy's last start-up step: puts `running_copy` in place of <program dir>/Korvanex.
// The new file is written next to the old one and renamed over it, so a failure at any moment
// leaves either the old or the new executable, never none. Errors go to standard error (the
// error log by then). True on success.
bool replace_main_executable(const std::filesystem::path& program_dir,
                             const std::filesystem::path& running_copy);

struct DataDir {
  std::filesystem::path dir;  // where config.ini, session_history.json, logs/ and known_hosts live
  bool fell_back = false;     // true when the program directory is not writable
  std::string message;        // the first trace line of the run
};

// The program directory when it is writable and not a package's folder under /usr; otherwise
// $XDG_DATA_HOME/korvanex (or ~/.local/share/korvanex), created when missing.
DataDir choose_data_dir(const std::filesystem::path& program_dir);

}  // namespace korvanex
