// What the two firmware dialogs share: the folder of a setting, the control of an id, the version
// text and the progress bar of a run.
#pragma once

#include <QProgressBar>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <string_view>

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

// Moves 'bar' to where the run stands and labels the phase.
void ShowProgress(QProgressBar& bar, const UpdateProgress& progress);

}  // namespace quorvel
