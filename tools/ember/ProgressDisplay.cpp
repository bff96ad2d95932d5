// ProgressDisplay: the progress bar on a terminal and the plain lines elsewhere.
#include "ProgressDisplay.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace emberd::ember {
namespace {

constexpr int kDetailRoom = 44;

/// The columns of the label before the bar.
int labelColumns(int width) { return std::min(width / 3, 22); }

}  // namespace

ProgressDisplay::ProgressDisplay(std::ostream& out, bool terminal, int width)
    : out_(out), terminal_(terminal), width_(width < 40 ? 40 : width) {}

ProgressDisplay::~ProgressDisplay() { finish(); }

bool ProgressDisplay::stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int ProgressDisplay::terminalWidth() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const int count = std::atoi(columns);
    if (count > 0) return count;
  }
  return 80;
}

int ProgressDisplay::barCells(int width) {
  // Room for the label column, the brackets and percentage, and the longest text after the
  // bar ("650.0 of 650.0 MB, 12.3 MB/s, 1:02:03 left").
  return std::clamp(width - labelColumns(width) - 7 - kDetailRoom, 10, 40);
}

std::string ProgressDisplay::bar(double percent, int cells) const {
  // Both counts must be non-negative, so percent has to lie between 0 and 100. 45 percent of 20
  // cells fills 9.
  const int filled = static_cast<int>(std::lround(percent / 100.0 * cells));
  // Appended piece by piece: g++ 12 at -O3 takes "[" + std::string for an overlapping copy
  // (-Wrestrict, a false alarm) and warnings are errors here.
  std::string text = "[";
  text.append(filled, '#');
  text.append(cells - filled, '.');
  text += ']';
  return text;
}

void ProgressDisplay::clearBar() {
  if (!barShown_) return;
  out_ << "\r\033[K";
  barShown_ = false;
}

void ProgressDisplay::drawBar() {
  std::string line = label_;
  const std::size_t labelWidth = static_cast<std::size_t>(labelColumns(width_));
  line += std::string(line.size() < labelWidth ? labelWidth - line.size() : 1, ' ');
  if (percent_) {
    const int cells = barCells(width_);
    char number[16];
    std::snprintf(number, sizeof number, "%3d%%", static_cast<int>(*percent_));
    line += bar(*percent_, cells) + " " + number;
  }
  if (!detail_.empty()) line += "  " + detail_;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (static_cast<int>(line.size()) >= width_) line.resize(static_cast<std::size_t>(width_ - 1));
  out_ << "\r" << line << "\033[K" << std::flush;
  barShown_ = true;
}

void ProgressDisplay::update(const std::string& label, std::optional<double> percent,
                             const std::string& detail) {
  // Compared before finish(), which clears label_.
  const bool newStep = label != label_;
  if (newStep) finish();
  if (terminal_) {
    const bool changed = newStep || percent != percent_ || detail != detail_;
    label_ = label;
    percent_ = percent;
    detail_ = detail;
    if (changed) drawBar();
    return;
  }
  // Plain output: a line when the step begins, then one per tenth of the way.
  const int tenth = percent ? static_cast<int>(*percent / 10) : -1;
  if (newStep) {
    out_ << label;
    if (!detail.empty()) out_ << " (" << detail << ")";
    out_ << "\n";
    // An unknown percent (-1) is stored as 0, so the first progress line comes at 10%. A step that
    // begins at 35% stores 3 and next reports at 40%.
    lastTenth_ = tenth > 0 ? tenth : 0;
  } else if (tenth > lastTenth_) {
    // Skipped tenths are not made up for: a jump from 12% to 47% prints one line, "40%".
    out_ << label << ": " << tenth * 10 << "%";
    if (!detail.empty()) out_ << " (" << detail << ")";
    out_ << "\n";
    lastTenth_ = tenth;
  }
  out_ << std::flush;
  label_ = label;
  percent_ = percent;
  detail_ = detail;
}

void ProgressDisplay::message(const std::string& text) {
  if (terminal_) {
    clearBar();
    out_ << text << "\n";
    if (!label_.empty()) drawBar();
    out_ << std::flush;
    return;
  }
  out_ << text << "\n" << std::flush;
}

void ProgressDisplay::finish() {
  if (terminal_ && barShown_) out_ << "\n" << std::flush;
  barShown_ = false;
  label_.clear();
  percent_.reset();
  detail_.clear();
  lastTenth_ = -1;
}

}  // namespace emberd::ember
