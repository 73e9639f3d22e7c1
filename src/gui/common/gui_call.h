// Crossing from worker and reader threads to the GUI thread.
//
// A GuiAnchor belongs to one window. Any thread may post() work for it; the work runs later on
// the GUI thread, and only if the window has not detached the anchor in the meantime (a window
// detaches in its close or destroy path, on the GUI thread). Because both the check and the
// detach happen on the GUI thread, no lock is needed: a completion that arrives after its page
// closed simply finds no target, and its `orphan` handler (if given) runs instead so that it can
// release what it carried (a transport that finished connecting too late, say).
#pragma once

#include <functional>
#include <memory>
#include <wx/app.h>

namespace korvanex {

template <class T>
class GuiRef;

template <class T>
class GuiAnchor {
 public:
  explicit GuiAnchor(T* target) : _state(std::make_shared<typename GuiRef<T>::State>(target)) {}
  ~GuiAnchor() { detach(); }
  GuiAnchor(const GuiAnchor&) = delete;
  GuiAnchor& operator=(const GuiAnchor&) = delete;

  // GUI thread: no posted work reaches the target from now on.
  void detach() { _state->target = nullptr; }
  bool attached() const { return _state->target != nullptr; }

  // A copyable handle for threads; it stays valid after the window and the anchor are gone.
  GuiRef<T> ref() const { return GuiRef<T>(_state); }

  bool post(std::function<void(T&)> work, std::function<void()> orphan = {}) const {
    return ref().post(std::move(work), std::move(orphan));
  }

 private:
  std::shared_ptr<typename GuiRef<T>::State> _state;
};

template <class T>
class GuiRef {
 public:
  struct State {
    explicit State(T* t) : target(t) {}
    T* target;  // read and written on the GUI thread only
  };
  explicit GuiRef(std::shared_ptr<State> state) : _state(std::move(state)) {}

  // GUI thread: the window is still there (say, after a nested loop that may have closed it).
  [[nodiscard]] bool alive() const { return _state->target != nullptr; }

  // Any thread: runs `work(target)` on the GUI thread while attached, else `orphan()`.
  // Returns false when there is no application to post to (it is shutting down); the caller
  // then still owns whatever it meant to hand over.
  bool post(std::function<void(T&)> work, std::function<void()> orphan = {}) const {
    wxAppConsole* app = wxTheApp;
    if (!app) return false;
    std::shared_ptr<State> state = _state;
    app->CallAfter([state, work = std::move(work), orphan = std::move(orphan)] {
      if (state->target)
        work(*state->target);
      else if (orphan)
        orphan();
    });
    return true;
  }

 private:
  std::shared_ptr<State> _state;
};

}  // namespace korvanex
