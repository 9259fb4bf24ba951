// What quorvelctl's firmware commands share: the progress bar and the damage sentence.
#pragma once

#include <algorithm>
#include <ostream>
#include <string>

#include "firmware/BootloaderInterface.h"
#include "firmware/HexFile.h"

namespace quorvel::cli {

// Turns a damaged image into one sentence and firmware progress into terminal output. DamageText
// reads image.damage without testing it, so it may be called only for an image that has damage.
// With CliProgress, a caller sets the range and then moves the position, outright or by steps.
// Both ways end in Show, which writes only when the percentage has moved far enough.
inline std::string DamageText(const std::string& path, const HexImage& image) {
  if (image.damage->line == 0) return path + ": " + image.damage->what;
  return path + ": line " + std::to_string(image.damage->line) + ": " + image.damage->what;
}

// A bar on a terminal, a line every tenth otherwise.
class CliProgress final : public FirmwareProgress {
 public:
  CliProgress(std::ostream& out, bool tty, std::string what)
      : out_(out), tty_(tty), what_(std::move(what)) {}
  // Each redraw stays on one line through "\r", so the line is ended here; a bar never drawn adds
  // no newline.
  ~CliProgress() override {
    if (tty_ && shown_ >= 0) out_ << "\n";
  }
  void SetRange(int lower, int upper) override {
    lower_ = lower;
    upper_ = upper;
  }
  void SetStep(int step) override { step_ = step; }
  void SetPos(int pos) override {
    pos_ = pos;
    Show();
  }
  void StepIt() override {
    pos_ += step_;
    Show();
  }

 private:
  void Show() {
    const int span = upper_ > lower_ ? upper_ - lower_ : 1;
    // Range 0 to 250 at position 100 gives 40 percent, drawn as 16 of 40 marks.
    const int percent = std::clamp((pos_ - lower_) * 100 / span, 0, 100);
    if (tty_) {
      if (percent == shown_) return;
      shown_ = percent;
      const int filled = percent * 40 / 100;
      out_ << "\r" << what_ << " [" << std::string(std::size_t(filled), '#')
           << std::string(std::size_t(40 - filled), ' ') << "] " << percent << "%" << std::flush;
    } else if (percent / 10 != shown_ / 10 || shown_ < 0) {
      // The test for a negative value lets 0% through at the start, since -1 / 10 is 0 in integer
      // division.
      shown_ = percent;
      out_ << what_ << " " << percent << "%\n";
    }
  }

  std::ostream& out_;
  const bool tty_;
  const std::string what_;
  int lower_ = 0, upper_ = 100, step_ = 1, pos_ = 0, shown_ = -1;
};

}  // namespace quorvel::cli
