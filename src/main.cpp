// The entry point. Before the application object exists: where the program lives, the hand-over
// to an update copy, the process-wide values and the language of the run.
#include <string>
#include <vector>
#include <wx/init.h>

#include "app/global_var.h"
#include "app/language.h"
#include "app/message_catalog.h"
#include "app/startup.h"
#include "gui/main_window/app.h"
#include "gui/common/i18n.h"

int main(int argc, char** argv) {
  using namespace korvanex;
  StartupState state;
  ProgramLocation location = locate_program();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!location.update_copy && run_handover(location.program_dir, args)) return 0;
  global_var::set_value("PROJECT_ABSOLUTE_PATH", location.program_dir.string());

  state.program_dir = location.program_dir;
  state.executable = location.executable;
  state.update_copy = location.update_copy;
  state.data = choose_data_dir(location.program_dir);

  LanguageChoice language =
      choose_language(state.data.dir / "config.ini", location.program_dir / "locale",
                      std::filesystem::current_path() / "locale", user_locale_name());
  apply_language(language);
  state.language_notes = language.notes;
  set_translator([](std::string_view key) { return tr(key); });

  wxApp::SetInstance(new App(std::move(state)));
  return wxEntry(argc, argv);
}
