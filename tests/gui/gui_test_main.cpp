// Runs the GUI tests inside an initialised wxWidgets application (needs a display: Xvfb in CI).
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>


// A wxWidgets assertion is a fault of ours (an index past the end, an event for a window that is
// gone): it fails the test that caused it instead of scrolling past in the log.
void fail_on_wx_assert(const wxString& file, int line, const wxString& func, const wxString& cond,
                       const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str().data(), line)
      << "wxWidgets assertion \"" << cond.utf8_str().data() << "\" failed in " << func.utf8_str().data()
      << "(): " << msg.utf8_str().data();
}

// A test that hangs (a nested loop that never ends, a join that never returns) would otherwise
// hold the whole suite until ctest's time-out and say nothing about where. Each test gets a
// deadline; past it the watchdog names the test, prints every thread's stack when gdb is at hand,
// and ends the run.
class HangWatchdog : public testing::EmptyTestEventListener {
 public:
  explicit HangWatchdog(std::chrono::seconds limit) : _limit(limit), _thread([this] { _watch(); }) {}
  ~HangWatchdog() override {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _quit = true;
    }
    _wake.notify_all();
    _thread.join();
  }

  void OnTestStart(const testing::TestInfo& test) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _name = std::string(test.test_suite_name()) + "." + test.name();
    _deadline = std::chrono::steady_clock::now() + _limit;
    _armed = true;
    _wake.notify_all();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _armed = false;
  }

 private:
  void _watch() {
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_quit) {
      if (!_armed) {
        _wake.wait(lock);
        continue;
      }
      auto deadline = _deadline;
      if (_wake.wait_until(lock, deadline) != std::cv_status::timeout || !_armed || _deadline != deadline) continue;
      std::fprintf(stderr, "\n[  HUNG    ] %s did not end within %lld s; the threads' stacks follow\n",
                   _name.c_str(), static_cast<long long>(_limit.count()));
      std::fflush(stderr);
      std::string gdb = "command -v gdb >/dev/null && gdb -p " + std::to_string(::getpid()) +
                        " -batch -nx -ex 'thread apply all bt 30' 1>&2 2>/dev/null";
      (void)std::system(gdb.c_str());
      std::fflush(stderr);
      std::_Exit(3);
    }
  }

  std::chrono::seconds _limit;
  std::mutex _mutex;
  std::condition_variable _wake;
  bool _quit = false, _armed = false;
  std::string _name;
  std::chrono::steady_clock::time_point _deadline;
  std::thread _thread;
};

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The longest test runs about a minute on a loaded machine.
  const char* limit = std::getenv("KORVANEX_GUI_TEST_LIMIT");
  testing::UnitTest::GetInstance()->listeners().Append(
      new HangWatchdog(std::chrono::seconds(limit ? std::atoi(limit) : 300)));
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
