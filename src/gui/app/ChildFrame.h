// Device windows: an MDI sub-window split into the live chart (left) and the device's control
// panel (right). The panel column has a fixed width chosen by the frame class and the view style;
// the chart takes the rest and the divider cannot be dragged.
#pragma once

#include <QMdiSubWindow>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "gui/base/SessionState.h"
#include "link/UsbLink.h"

class QScrollArea;

namespace quorvel {

class CQuorvelDoc;
class MessageBoxes;
class ModelessDialogSlots;

// A static splitter with one row and two columns. QSplitter re-divides its width on every resize;
// this one keeps the column widths it was last given (a window narrower than them clips the panel)
// and sizes them only through SetColumnWidths. The divider is inert: a press, drag and release on
// it changes nothing.
class CNoSizeSplitterWnd : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDividerWidth = 6;

  explicit CNoSizeSplitterWnd(QWidget* parent = nullptr);

  // Places 'pane' in column 0 or 1 (the splitter takes it as a child).
  void SetPane(int column, QWidget* pane);
  QWidget* Pane(int column) const { return panes_[column]; }
  void SetColumnWidths(int first, int second);
  int ColumnWidth(int column) const { return widths_[column]; }
  QWidget* Divider() const { return divider_; }

 signals:
  // Emitted on every resize before the panes are laid out again.
  void ClientResized(int width);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();

  QWidget* panes_[2] = {nullptr, nullptr};
  int widths_[2] = {0, 0};
  QWidget* divider_;
  bool sized_ = false;  // false until SetColumnWidths: one pane alone fills the client
};

// Everything a device window needs besides its document; all of it outlives the window.
struct FrameContext {
  CUsbLink& link;
  SessionState& session;
  MessageBoxes& boxes;
  ModelessDialogSlots& dialogs;
};

// The panel a frame class shows for a view style.
struct PanelRule {
  static constexpr int kAnyStyle = -1;      // matches every style not listed before it
  static constexpr int kSessionDialog = 0;  // the dialog the identification chose
  int viewStyle;
  int dialogId;
  int width;
};

class CChildFrame : public QMdiSubWindow {
  Q_OBJECT
 public:
  static constexpr int kNoFixedWidth = -1;

  CChildFrame(std::unique_ptr<CQuorvelDoc> doc, const FrameContext& context);
  ~CChildFrame() override;

  // Creates the splitter and its panes from the view style in effect now; false when a pane
  // cannot be created, which aborts the window. The base frame creates the chart pane only.
  bool OnCreateClient();

  CQuorvelDoc& Document() const { return *doc_; }
  int PanelWidth() const { return panelWidth_; }
  // The panel column on the screen: the panel width and room for the form's vertical scroll bar.
  int PanelColumnWidth() const;
  int PanelDialogId() const { return panelDialogId_; }
  CNoSizeSplitterWnd* Splitter() const { return splitter_; }
  QWidget* ChartPane() const;
  QWidget* PanelPane() const;
  // The scroll area that holds the panel, and the device's identity kept in view below it (null
  // without a panel or when the panel has none).
  QScrollArea* PanelScroll() const { return panelScroll_; }
  QWidget* DeviceInfo() const { return deviceInfo_; }

  // Title without the connection suffix, e.g. "Quorvel1".
  void SetBaseTitle(const QString& title);
  QString BaseTitle() const { return baseTitle_; }
  // The window shows that its device is gone, and its panes are told.
  void SetDeviceConnected(bool connected);
  bool DeviceConnected() const { return deviceConnected_; }

  // The commands of the "&Datei" menu, offered to the chart pane, then to the panel pane.
  bool RouteCommand(int commandId);
  bool CommandEnabled(int commandId) const;

  // Rule table of this frame class; empty for the base frame (no panel).
  virtual std::span<const PanelRule> PanelRules() const { return {}; }

  // Whether the window may close now. With live samples recorded since the last save, asks
  // whether to save them as a measurement file, discard them or keep the window: Save starts the
  // save and answers false, and 'afterSave' runs once the file is written (the window may then
  // close without a question). The answer holds until ForgetCloseAnswer.
  bool QueryClose(const std::function<void()>& afterSave);
  // The closing that was agreed to did not happen (another window kept the program open).
  void ForgetCloseAnswer() { closeAnswered_ = false; }
  // The program ends without anyone to ask (a scripted run): the window closes as it is.
  void SkipCloseQuestion() { closeAnswered_ = true; }

 signals:
  // The window is closing (by the user or by the program); the document still exists.
  void Closing(quorvel::CChildFrame* frame);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnClientResized(int clientWidth);

  std::unique_ptr<CQuorvelDoc> doc_;
  FrameContext context_;
  CNoSizeSplitterWnd* splitter_ = nullptr;
  int panelWidth_ = kNoFixedWidth;
  int scrollBarReserve_ = 0;
  QScrollArea* panelScroll_ = nullptr;
  QWidget* deviceInfo_ = nullptr;
  int panelDialogId_ = 0;
  QString baseTitle_;
  bool deviceConnected_ = true;
  bool closing_ = false;
  bool closeAnswered_ = false;  // QueryClose agreed: the next close asks nothing
};

// The panel choice of a frame class for a view style and the dialog the identification chose:
// the dialog id and the column width, or nothing for a frame without a panel.
struct PanelChoice {
  int dialogId;
  int width;
};
std::optional<PanelChoice> ChoosePanel(std::span<const PanelRule> rules, int viewStyle,
                                       int sessionDialogId);

class CPMChildFrame : public CChildFrame {
  Q_OBJECT
 public:
  using CChildFrame::CChildFrame;
  std::span<const PanelRule> PanelRules() const override;
};

class CCSChildFrame : public CChildFrame {
  Q_OBJECT
 public:
  using CChildFrame::CChildFrame;
  std::span<const PanelRule> PanelRules() const override;
};

class CVOQChildFrame : public CChildFrame {
  Q_OBJECT
 public:
  using CChildFrame::CChildFrame;
  std::span<const PanelRule> PanelRules() const override;
};

}  // namespace quorvel
