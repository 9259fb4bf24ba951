// What the two firmware dialogs share: the folder of a setting, the control of an id, the version
// text, the progress bar of a run and the watch over it.
#pragma once

#include <QProgressBar>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "firmware/FirmwareUpdate.h"

namespace quorvel {

// What the main frame asks of an open firmware dialog: while a run is under way the worker drives
// the device, and nobody else may touch or let go of the connection.
class FirmwareRunOwner {
 public:
  virtual ~FirmwareRunOwner() = default;
  virtual bool RunUnderWay() const = 0;
};

// The folder a firmware setting names (its default when missing), mapped to this system; empty
// when the setting is empty.
std::filesystem::path FirmwareFolderOfSetting(std::string_view key);

// The child of 'dialog' whose "controlId" property is 'id', or nullptr.
QWidget* DialogControl(QWidget* dialog, int id);

// "%s %d.%d": a name, the high and the low byte of a version.
QString VersionText(const QString& name, std::uint16_t version);
QString VersionText(std::uint16_t version);  // "%d.%d"

// Why a file is refused before any device traffic (its name, the line and what is wrong, or that
// it holds no data), or empty when it may be programmed.
QString FileRefusal(const std::filesystem::path& path, const HexImage& image);
// A firmware file read once and checked before any device traffic: whether it can be read, is
// whole, holds data and fits 'flash' (when known). The programmer is handed this image, so what
// gets written is what was checked, whatever happens to the file meanwhile.
struct CheckedFirmware {
  std::shared_ptr<const HexImage> image;  // null when refused
  QString refusal;                        // why it is refused; empty when it may be programmed
  int lines = 0;
};
CheckedFirmware CheckFirmwareFile(const std::filesystem::path& path,
                                  const std::vector<FlashRange>& flash);

// Why the programmer's last operation failed, as it reported it; empty when it said nothing.
QString ProgrammerReason(const CBootloaderInterface& programmer);
// A result message with its reason on the line after it; the message alone without one.
QString WithReason(const char* text, const QString& reason);

// Moves 'bar' to where the run stands and labels the phase.
void ShowProgress(QProgressBar& bar, const UpdateProgress& progress);

// Watches a run from the user-interface thread, one tick every fw_ids::kUpdateTimerMs: each tick
// moves the bar; a state the run moved to is handed to 'showState' once; a final state stops the
// watch and goes to 'finish'.
class FirmwareRunWatcher {
 public:
  using StateCall = std::function<void(UpdateState)>;
  FirmwareRunWatcher(QProgressBar& bar, StateCall showState, StateCall finish);
  FirmwareRunWatcher(const FirmwareRunWatcher&) = delete;
  FirmwareRunWatcher& operator=(const FirmwareRunWatcher&) = delete;

  // 'shown': the state whose text the dialog shows already. 'run' outlives the watch.
  void Watch(CFirmwareUpdateRun& run, UpdateState shown);
  void Stop();
  bool Watching() const { return timer_.isActive(); }
  // One tick (tests call it too).
  void Tick();

 private:
  QProgressBar& bar_;
  StateCall showState_, finish_;
  CFirmwareUpdateRun* run_ = nullptr;
  UpdateState shown_ = UpdateState::Connecting;
  QTimer timer_;
};

}  // namespace quorvel
