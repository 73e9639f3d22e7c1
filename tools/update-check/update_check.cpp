// update-check --dir PROGRAM_DIR --server https://HOST[:PORT] [options]
//
// Runs one check of the online update for a program directory, as Korvanex does, with the
// answers to its questions given on the command line instead of by a person:
//
//   --manual | --periodic   the update decision as the Help menu's check or as the timer's (default manual)
//   --known-issues          the known-issue check instead of the update decision
//   --answers yes,no,cancel answers to the questions, in order; an OK box needs none. A question
//                           beyond the list is answered cancel (no where there is no cancel).
//   --ca FILE               CA bundle to verify the server with (default: the system's)
//   --version V             the running version (default: this build's)
//   --min-free-mib N        free space the file operations need (default 500)
//
// Every box is printed as "BOX [caption] text -> answer"; the update's log lines are printed as
// they are. After an update that restarts the program, the restart is started (restart.sh, or
// the executable named by --executable) and this process ends, as Korvanex would. Exit status 0
// after a run, 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "app/update/online_update.h"
#include "app/update/scripted_update_ui.h"
#include "app/version.h"

using namespace korvanex::update;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: update-check --dir PROGRAM_DIR --server URL [--manual|--periodic|--known-issues]\n"
               "                    [--answers yes,no,cancel] [--ca FILE] [--version V] [--min-free-mib N]\n"
               "                    [--executable PATH]\n");
  return 2;
}

const char* name_of(UpdateAnswer a) {
  switch (a) {
    case UpdateAnswer::Ok: return "ok";
    case UpdateAnswer::Yes: return "yes";
    case UpdateAnswer::No: return "no";
    case UpdateAnswer::Cancel: return "cancel";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  UpdateSettings settings;
  settings.current_version = std::string(korvanex::versionGlobal);
  std::vector<UpdateAnswer> answers;
  enum { Manual, Periodic, KnownIssues } what = Manual;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    try {
      if (a == "--dir") settings.program_dir = value();
      else if (a == "--server") settings.server = value();
      else if (a == "--ca") settings.ca_file = value();
      else if (a == "--version") settings.current_version = value();
      else if (a == "--min-free-mib") settings.min_free_mib = std::stod(value());
      else if (a == "--executable") settings.executable = value();
      else if (a == "--manual") what = Manual;
      else if (a == "--periodic") what = Periodic;
      else if (a == "--known-issues") what = KnownIssues;
      else if (a == "--answers") {
        std::string list = value() + ",";
        for (size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1) {
          std::string w = list.substr(start, comma - start);
          if (w == "yes") answers.push_back(UpdateAnswer::Yes);
          else if (w == "no") answers.push_back(UpdateAnswer::No);
          else if (w == "cancel") answers.push_back(UpdateAnswer::Cancel);
          else if (!w.empty()) throw std::invalid_argument("unknown answer " + w);
        }
      } else {
        return usage();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "update-check: %s\n", e.what());
      return usage();
    }
  }
  if (settings.program_dir.empty() || settings.server.empty()) return usage();

  ScriptedUpdateUi ui(answers);
  ui.on_box = [](const ShownBox& box) {
    std::cout << "BOX [" << box.caption << "] " << box.text << " -> " << name_of(box.answer) << std::endl;
  };
  ui.on_end_program = [] { std::cout << "END: the restart waits for this process" << std::endl; };
  OnlineUpdate update(settings, ui);
  if (what == KnownIssues)
    update.checkVersion(0);
  else
    update.json_process_handle(what == Manual ? 1 : 0);
  return 0;
}
