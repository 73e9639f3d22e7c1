// The entry point: program directory and language are fixed before the application object exists.
#include <wx/init.h>

#include "gui/app.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  korvanex::StartupState state;
  state.program_dir = korvanex::executable_dir();
  wxApp::SetInstance(new korvanex::App(state));
  return wxEntry(argc, argv);
}
