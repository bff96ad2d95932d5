// Shows progress to the user: on a terminal a bar redrawn in place, with messages printed
// above it; otherwise plain lines, one when a step begins and one every tenth of the way.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace emberd::ember {

class ProgressDisplay {
 public:
  ProgressDisplay(std::ostream& out, bool terminal, int width = 80);
  ~ProgressDisplay();

  /// Whether standard output is a terminal.
  static bool stdoutIsTerminal();
  /// Columns of the terminal on standard output; else those of $COLUMNS; else 80.
  static int terminalWidth();
  /// The cells of the bar on a line of `width` columns: the same in every phase, whatever
  /// the label and the text after the bar.
  static int barCells(int width);

  /// Shows the state of a step: `label` names it, `percent` is its progress when known,
  /// `detail` a short text after the bar ("12 of 650 MB"). A new label ends the previous step.
  void update(const std::string& label, std::optional<double> percent,
              const std::string& detail = {});
  /// Prints a line of its own (a server message or tool output), keeping the bar below it.
  void message(const std::string& text);
  /// Ends the current step's line.
  void finish();

 private:
  void clearBar();
  void drawBar();
  std::string bar(double percent, int cells) const;

  std::ostream& out_;
  bool terminal_;
  int width_;
  std::string label_;
  std::optional<double> percent_;
  std::string detail_;
  bool barShown_ = false;
  int lastTenth_ = -1;
};

}  // namespace emberd::ember
