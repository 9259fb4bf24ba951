// Dialog 327 "Upload Measurements": copies the device's flash log into a new measurement file with
// its text report, and erases the flash. The logic is CMeasurementUpload; the dialog binds the
// form, hands it the device's answers (on the reader thread) and shows its updates on the
// user-interface thread.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "gui/base/JobHistory.h"
#include "measure/MeasurementUpload.h"

class QLabel;
class QProgressBar;
class QPushButton;
namespace Ui {
class UploadMeasurementDlg;
}

namespace quorvel {

class CQuorvelDoc;
class CUsbLink;
class MessageBoxes;

namespace upload_dlg {
inline constexpr int kDialogId = 327;
// Not a control of the resource: the line below the status that says where the file went, or
// what an upload or erase lost and why.
inline constexpr int kDetail = 1;
inline constexpr int kUpload = 1122;
inline constexpr int kDeleteFlash = 1126;
inline constexpr int kCancel = 2;
inline constexpr int kProgress = 1125;
inline constexpr int kStatus = 1128;
inline constexpr int kFlashSize = 1123;
inline constexpr int kAmount = 1124;
}  // namespace upload_dlg

class CUploadMeasurementDlg : public QDialog {
  Q_OBJECT
 public:
  // 'link' and 'boxes' must outlive the dialog. The view and its document 'doc' may close first:
  // an upload under way goes on, and a later one names the device as the document last knew it.
  // 'pauseView' holds the view's chart while an upload runs; it is called only while 'view' lives.
  // 'folder' says where the files go; it is asked at each upload, so a folder chosen in "Pfade"
  // meanwhile applies.
  CUploadMeasurementDlg(QObject* view, std::function<void(bool paused)> pauseView, CQuorvelDoc& doc,
                        CUsbLink& link, MessageBoxes& boxes, std::function<QString()> folder,
                        QWidget* parent = nullptr);
  ~CUploadMeasurementDlg() override;

  // Takes the device's upload answers and asks for the flash size.
  void OnInitDialog();
  void OnUpload();
  // After an upload that did not get the whole log (or during one), asks before erasing.
  void OnDeleteFlash();
  // Stops the device, ends an upload under way (file kept, closed and reported) and closes.
  void OnCancel();
  // The device went away: an upload under way ends with what arrived, closed and reported as
  // incomplete; an erase under way ends as failed.
  void DeviceLost();

  // Controls by their dialog ids.
  QLabel* Text(int id) const;
  QPushButton* Button(int id) const;
  QProgressBar* Progress() const;
  const CMeasurementUpload& Upload() const { return *upload_; }

 signals:
  // Emitted on the user-interface thread when an upload ended (successfully or not).
  void uploadEnded(const QString& file, const QString& report);

 protected:
  void reject() override;  // Esc and the window's close box are "Cancel"

 private:
  void Apply(const UploadUpdate& u);
  void Detach();
  // Shows 'text' under the status, the dialog growing to the lines it wraps into.
  void SetDetail(const QString& text);
  // The watch timer: the device's silence, the link's loss, the document's identity.
  void OnWatch();

  std::unique_ptr<Ui::UploadMeasurementDlg> ui_;
  QPointer<QObject> view_;
  std::function<void(bool)> pauseView_;
  CQuorvelDoc& doc_;        // used only while view_ lives (the document goes with its window)
  DeviceInfo device_;       // the document's identity, as last seen
  QElapsedTimer jobTimer_;  // since the upload or erase began, for the production record
  UsbPlace place_;          // where the device sat then
  QTimer watch_;
  CUsbLink& link_;
  MessageBoxes& boxes_;
  std::function<QString()> folder_;
  std::unique_ptr<CMeasurementUpload> upload_;
  bool attached_ = false;
  bool cancelled_ = false;
};

}  // namespace quorvel
