// The main frame's two modeless dialog slots: the firmware dialog (update or bootloader-mode
// installation, at most one of them) and the upload dialog. A slot frees itself when its dialog is
// destroyed, so the next command or poll can open a new one; device windows may close meanwhile.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace quorvel {

class ModelessDialogSlots {
 public:
  // Makes a dialog owned by 'owner' (the main frame).
  using Maker = std::function<QWidget*(QWidget* owner)>;

  explicit ModelessDialogSlots(QWidget* owner) : owner_(owner) {}

  QWidget* FirmwareDialog() const { return firmware_.data(); }
  QWidget* UploadDialog() const { return upload_.data(); }

  // Unless the slot is taken: makes the dialog, remembers it and shows it. False when the slot was
  // taken or 'make' returned nothing.
  bool OpenFirmwareDialog(const Maker& make) { return Open(firmware_, make); }
  bool OpenUploadDialog(const Maker& make) { return Open(upload_, make); }

 private:
  bool Open(QPointer<QWidget>& slot, const Maker& make) {
    if (slot) return false;
    QWidget* dialog = make(owner_);
    if (dialog == nullptr) return false;
    // A modeless dialog deletes itself when closed; QPointer then clears the slot.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    slot = dialog;
    dialog->show();
    return true;
  }

  QWidget* owner_;
  QPointer<QWidget> firmware_;
  QPointer<QWidget> upload_;
};

}  // namespace quorvel
