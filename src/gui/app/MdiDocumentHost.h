// The link's DocumentHost on Qt: one MDI device window per document, made from the document
// templates. Closing a window (tab button, menu, window manager) makes the link forget its document
// before the document is destroyed with the window.
#pragma once

#include <QObject>
#include <QPointer>
#include <vector>

#include "gui/app/ChildFrame.h"
#include "link/DocumentHost.h"

class QMdiArea;

namespace quorvel {

class CMdiDocumentHost final : public QObject, public DocumentHost {
  Q_OBJECT
 public:
  CMdiDocumentHost(SessionState& session, MessageBoxes& boxes);

  // Connects the host to the main frame's MDI area and dialog slots and to the link; until then
  // no document can be opened.
  void Attach(QMdiArea* area, ModelessDialogSlots* dialogs, CUsbLink* link);

  // Chooses the session's panel dialog for the type.
  void DeviceTypeIdentified(std::uint16_t type) override { session_.DeviceTypeIdentified(type); }
  CQuorvelDoc* FirstDocument(DocTemplate t) override;
  CQuorvelDoc* OpenDocument(DocTemplate t) override;
  void CloseDocument(CQuorvelDoc* doc) override;
  void DocumentDisconnected(CQuorvelDoc* doc) override;
  void DocumentReconnected(CQuorvelDoc* doc) override;
  // Names the window after its device, e.g. "VOQ 123456".
  void DocumentIdentified(CQuorvelDoc* doc) override;

  // Open device windows in the order they were opened.
  std::vector<CChildFrame*> Frames() const;
  CChildFrame* FrameOf(const CQuorvelDoc* doc) const;

 signals:
  void DeviceWindowOpened(quorvel::CChildFrame* frame);
  void DeviceConnectionChanged(quorvel::CChildFrame* frame, bool connected);
  void DeviceWindowIdentified(quorvel::CChildFrame* frame);

 private:
  struct Entry {
    DocTemplate docTemplate;
    QPointer<CChildFrame> frame;
  };
  void OnFrameClosing(CChildFrame* frame);

  SessionState& session_;
  MessageBoxes& boxes_;
  QMdiArea* area_ = nullptr;
  ModelessDialogSlots* dialogs_ = nullptr;
  CUsbLink* link_ = nullptr;
  std::vector<Entry> entries_;
  int untitledCount_[kTemplateCount] = {};
};

}  // namespace quorvel
