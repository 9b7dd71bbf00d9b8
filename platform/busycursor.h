// The busy cursor for the whole program, for as long as the object lives.
#pragma once

namespace sw {

// Shows Qt::WaitCursor over every window of the program from construction and
// takes it back in the destructor, on every way out (exceptions included).
// Nests: the cursor shown before, override or not, comes back afterwards.
// Needs a QGuiApplication; without one it does nothing.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

  // True while the program's cursor is the busy cursor (what the user sees
  // over the windows), for tests and checks.
  static bool Shown();

 private:
  bool set_ = false;
};

}  // namespace sw
