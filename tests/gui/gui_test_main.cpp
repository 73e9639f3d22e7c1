// Runs the GUI tests inside an initialised wxWidgets application (needs a display: Xvfb in CI).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>


// A wxWidgets assertion is a fault of ours (an index past the end, an event for a window that is
// gone): it fails the test that caused it instead of scrolling past in the log.
void fail_on_wx_assert(const wxString& file, int line, const wxString& func, const wxString& cond,
                       const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str().data(), line)
      << "wxWidgets assertion \"" << cond.utf8_str().data() << "\" failed in " << func.utf8_str().data()
      << "(): " << msg.utf8_str().data();
}

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv)) {
    fprintf(stderr, "cannot initialise wxWidgets (is DISPLAY set?)\n");
    return 1;
  }
  wxSetAssertHandler(fail_on_wx_assert);
  wxTheApp->CallOnInit();
  int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
