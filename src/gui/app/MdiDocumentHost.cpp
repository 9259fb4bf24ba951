/*
 * Keeps a list that ties each open device window to the template it came from, and turns the
 * link's calls about a document into changes to its window. The document lives in its frame, so
 * lookups go from document address to frame through that list. Attach must come first;
 * OpenDocument then adds entries, OnFrameClosing removes them, and the signals tell listeners what
 * changed.
 */
#include "gui/app/MdiDocumentHost.h"

#include <QMdiArea>
#include <algorithm>

#include "devices/DeviceCatalogue.h"
#include "doc/MakeDocument.h"
#include "doc/QuorvelDoc.h"
#include "gui/app/DocTemplates.h"

namespace quorvel {

CMdiDocumentHost::CMdiDocumentHost(SessionState& session, MessageBoxes& boxes)
    : session_(session), boxes_(boxes) {}

void CMdiDocumentHost::Attach(QMdiArea* area, ModelessDialogSlots* dialogs, CUsbLink* link) {
  area_ = area;
  dialogs_ = dialogs;
  link_ = link;
}

CQuorvelDoc* CMdiDocumentHost::FirstDocument(DocTemplate t) {
  // Entries stand in opening order, so the oldest open window of the template wins.
  for (const Entry& e : entries_)
    if (e.docTemplate == t && e.frame) return &e.frame->Document();
  return nullptr;
}

CQuorvelDoc* CMdiDocumentHost::OpenDocument(DocTemplate t) {
  const DocTemplateInfo* info = FindDocTemplate(t);
  if (info == nullptr || area_ == nullptr || dialogs_ == nullptr || link_ == nullptr)
    return nullptr;
  const FrameContext context{*link_, session_, boxes_, *dialogs_};
  std::unique_ptr<CChildFrame> frame = info->makeFrame(MakeDocument(t), context);
  // The unique_ptr still owns the frame here, so a failed return destroys it and uses up no
  // number.
  if (!frame->OnCreateClient()) return nullptr;

  // Counted per template and never lowered: after windows 1 and 2, closing 2 still makes the next
  // one 3.
  const int number = ++untitledCount_[static_cast<int>(t)];
  frame->SetBaseTitle(QStringLiteral("%1%2").arg(QLatin1String(kDocumentName)).arg(number));
  CChildFrame* raw = frame.get();
  connect(raw, &CChildFrame::Closing, this, &CMdiDocumentHost::OnFrameClosing);
  area_->addSubWindow(frame.release());  // the area owns the window from here
  raw->showMaximized();
  area_->setActiveSubWindow(raw);
  // Listed before the signal, so that a slot can already find the window through Frames() or
  // FrameOf().
  entries_.push_back({t, raw});
  emit DeviceWindowOpened(raw);
  return &raw->Document();
}

void CMdiDocumentHost::CloseDocument(CQuorvelDoc* doc) {
  CChildFrame* frame = FrameOf(doc);
  if (frame == nullptr || frame->close()) return;
  // The user kept the window for its unsaved recording, but the link has let the document go:
  // it stays as a window whose device is gone, and comes back to life if the device returns.
  doc->connected.store(false, std::memory_order_release);
  DocumentDisconnected(doc);
}

void CMdiDocumentHost::OnFrameClosing(CChildFrame* frame) {
  // Entries whose QPointer has gone null, because the window was destroyed, are dropped along with
  // this one.
  std::erase_if(entries_, [frame](const Entry& e) { return !e.frame || e.frame == frame; });
  frame->Document().controlPanel = nullptr;
  if (link_ != nullptr) link_->ForgetDocument(&frame->Document());
}

void CMdiDocumentHost::DocumentDisconnected(CQuorvelDoc* doc) {
  if (CChildFrame* frame = FrameOf(doc)) {
    frame->SetDeviceConnected(false);
    emit DeviceConnectionChanged(frame, false);
  }
}

void CMdiDocumentHost::DocumentReconnected(CQuorvelDoc* doc) {
  if (CChildFrame* frame = FrameOf(doc)) {
    frame->SetDeviceConnected(true);
    emit DeviceConnectionChanged(frame, true);
  }
}

void CMdiDocumentHost::DocumentIdentified(CQuorvelDoc* doc) {
  if (CChildFrame* frame = FrameOf(doc)) {
    const std::string_view name = DeviceTypeName(doc->device.deviceType);
    frame->SetBaseTitle(
        QStringLiteral("%1 %2")
            .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))
            .arg(doc->device.serialNumber));
    emit DeviceWindowIdentified(frame);
  }
}

std::vector<CChildFrame*> CMdiDocumentHost::Frames() const {
  std::vector<CChildFrame*> frames;
  for (const Entry& e : entries_)
    if (e.frame) frames.push_back(e.frame);
  return frames;
}

CChildFrame* CMdiDocumentHost::FrameOf(const CQuorvelDoc* doc) const {
  // Compares addresses only, so a null or already closed document finds no frame and the callers
  // do nothing.
  for (const Entry& e : entries_)
    if (e.frame && &e.frame->Document() == doc) return e.frame;
  return nullptr;
}

}  // namespace quorvel
