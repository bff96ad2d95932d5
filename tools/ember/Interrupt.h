// Turns Ctrl-C (SIGINT) into something a poll loop can wait for: a descriptor that becomes
// readable when it was pressed, which the loops watch next to the server connection.
#pragma once

namespace emberd::ember {

class Interrupt {
 public:
  /// Starts taking SIGINT (once per process; call it before starting threads, which inherit
  /// the signal mask) and ignores SIGPIPE.
  static void install();
  /// Descriptor that becomes readable when Ctrl-C was pressed; -1 before install().
  static int fd();
  /// Consumes the pending presses; returns how many there were.
  static int take();
  /// For tests: behave as if Ctrl-C had been pressed.
  static void raise();
};

}  // namespace emberd::ember
