/*
 * Builds a device window: a chart pane on the left and, where a rule table yields one, a control
 * panel of fixed width on the right. OnCreateClient makes the panes; from then on a resize travels
 * from the splitter's ClientResized signal to OnClientResized, which gives the chart what the
 * panel column leaves. Commands and connection changes reach the panes through a cast to
 * DeviceWindowPane, chart first. Closing passes through QueryClose, which can keep the window open
 * until a save has finished.
 */
#include "gui/app/ChildFrame.h"

#include <QCloseEvent>
#include <QFrame>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "doc/QuorvelDoc.h"
#include "gui/app/PaneFactory.h"
#include "gui/base/MessageBoxes.h"
#include "panels/VOQControlIds.h"

namespace quorvel {
namespace {

constexpr char kDisconnectedSuffix[] = " (getrennt)";
constexpr int kPresentationStyle = 3;
constexpr int kServiceStyle = 1;

// In these tables the first matching row wins, so a kAnyStyle row must come last; placed earlier
// it would hide the rows after it. The widths leave out the scroll bar, which PanelColumnWidth
// adds.
constexpr PanelRule kPMRules[] = {
    {kServiceStyle, PanelRule::kSessionDialog, 300},
    {PanelRule::kAnyStyle, PanelRule::kSessionDialog, 460},
};
constexpr PanelRule kCSRules[] = {
    {PanelRule::kAnyStyle, PanelRule::kSessionDialog, 450},
};
constexpr PanelRule kVOQRules[] = {
    {kPresentationStyle, voq::kPresentationDialog, 125},
    {kServiceStyle, PanelRule::kSessionDialog, 300},
    {PanelRule::kAnyStyle, PanelRule::kSessionDialog, 460},
};

// The divider swallows every mouse event, so no press, drag or release can move it.
class InertDivider : public QFrame {
 public:
  explicit InertDivider(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
  }

 protected:
  // QWidget's own handlers would ignore the event and so pass it on to the parent; an empty
  // override leaves it accepted, and it ends here.
  void mousePressEvent(QMouseEvent*) override {}
  void mouseMoveEvent(QMouseEvent*) override {}
  void mouseReleaseEvent(QMouseEvent*) override {}
  void mouseDoubleClickEvent(QMouseEvent*) override {}
};

}  // namespace

// --- CNoSizeSplitterWnd ---

CNoSizeSplitterWnd::CNoSizeSplitterWnd(QWidget* parent)
    : QWidget(parent), divider_(new InertDivider(this)) {
  divider_->hide();
}

void CNoSizeSplitterWnd::SetPane(int column, QWidget* pane) {
  panes_[column] = pane;
  pane->setParent(this);
  // setParent hides a widget, so it has to be shown again.
  pane->show();
  divider_->setVisible(panes_[1] != nullptr);
  Layout();
}

void CNoSizeSplitterWnd::SetColumnWidths(int first, int second) {
  // OnClientResized can pass a negative chart width when the client is wider than the panel column
  // by less than the divider: 483 - 480 - 6 = -3 becomes 0.
  widths_[0] = std::max(0, first);
  widths_[1] = std::max(0, second);
  sized_ = true;
  Layout();
}

void CNoSizeSplitterWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The frame's slot runs inside this emit and normally sets new widths, which lays out the panes
  // at once. The Layout call below still matters when that slot returns early: without a panel, or
  // with a client too narrow for it.
  emit ClientResized(width());
  Layout();
}

void CNoSizeSplitterWnd::Layout() {
  const int h = height();
  // Without a second pane, or before any widths were given, the first pane fills the client.
  if (panes_[1] == nullptr || !sized_) {
    if (panes_[0] != nullptr) panes_[0]->setGeometry(0, 0, width(), h);
    return;
  }
  if (panes_[0] != nullptr) panes_[0]->setGeometry(0, 0, widths_[0], h);
  divider_->setGeometry(widths_[0], 0, kDividerWidth, h);
  panes_[1]->setGeometry(widths_[0] + kDividerWidth, 0, widths_[1], h);
}

// --- panel choice ---

std::optional<PanelChoice> ChoosePanel(std::span<const PanelRule> rules, int viewStyle,
                                       int sessionDialogId) {
  // With kVOQRules, style 3 gives the presentation dialog at width 125, style 1 the session's
  // dialog at 300 and style 2 the session's dialog at 460. An empty table yields nothing, which
  // means a frame without a panel.
  for (const PanelRule& rule : rules) {
    if (rule.viewStyle != PanelRule::kAnyStyle && rule.viewStyle != viewStyle) continue;
    const int dialog = rule.dialogId == PanelRule::kSessionDialog ? sessionDialogId : rule.dialogId;
    return PanelChoice{dialog, rule.width};
  }
  return std::nullopt;
}

std::span<const PanelRule> CPMChildFrame::PanelRules() const {
  return kPMRules;
}
std::span<const PanelRule> CCSChildFrame::PanelRules() const {
  return kCSRules;
}
std::span<const PanelRule> CVOQChildFrame::PanelRules() const {
  return kVOQRules;
}

// --- CChildFrame ---

CChildFrame::CChildFrame(std::unique_ptr<CQuorvelDoc> doc, const FrameContext& context)
    : doc_(std::move(doc)), context_(context) {
  setAttribute(Qt::WA_DeleteOnClose);
}

CChildFrame::~CChildFrame() {
  // The panes go before the document they show: a pane may still reach it while it is destroyed.
  doc_->controlPanel = nullptr;
  // Left to the base class, the content would be destroyed only after doc_, because members go
  // before base classes. As a local it dies at the end of this body, while doc_ still exists.
  std::unique_ptr<QWidget> content(widget());
  setWidget(nullptr);  // detaches it; 'content' destroys it here
}

bool CChildFrame::OnCreateClient() {
  auto splitter = std::make_unique<CNoSizeSplitterWnd>();
  const PaneContext pane{*doc_, context_.link, context_.session, context_.boxes, context_.dialogs};
  QWidget* chart = CreateChartView(pane, splitter.get());
  // Until release() below, the unique_ptr owns the splitter, so an early return destroys it with
  // the panes made so far, and splitter_ stays null.
  if (chart == nullptr) return false;
  splitter->SetPane(0, chart);

  if (const auto choice =
          ChoosePanel(PanelRules(), context_.session.viewStyle, context_.session.panelDialogId)) {
    // A form larger than its column scrolls, as a form view does; which device it is stays in
    // view below it.
    auto* column = new QWidget(splitter.get());
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* scroll = new QScrollArea(column);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll, 1);
    QWidget* panel = CreateControlPanel(choice->dialogId, pane, scroll);
    if (panel == nullptr) return false;
    auto* paneOfPanel = dynamic_cast<DeviceWindowPane*>(panel);
    if (QWidget* info = paneOfPanel ? paneOfPanel->TakeDeviceInfo() : nullptr) {
      auto* line = new QFrame(column);
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Sunken);
      layout->addWidget(line);
      info->setParent(column);
      layout->addWidget(info);
      deviceInfo_ = info;
    }
    scroll->setWidget(panel);
    panelScroll_ = scroll;
    splitter->SetPane(1, column);
    panelWidth_ = choice->width;
    panelDialogId_ = choice->dialogId;
    // The column holds the whole form width beside a vertical scroll bar: a form taller than the
    // window scrolls up and down, and nothing at its right edge hides under the bar.
    scrollBarReserve_ = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    // The chart's width of 0 is provisional: the call marks the splitter as sized, and
    // OnClientResized below sets the real division once the client is wide enough.
    splitter->SetColumnWidths(0, PanelColumnWidth());
  }
  splitter_ = splitter.get();
  connect(splitter_, &CNoSizeSplitterWnd::ClientResized, this, &CChildFrame::OnClientResized);
  setWidget(splitter.release());
  // Applies the division for the present width, without waiting for a resize.
  OnClientResized(splitter_->width());
  return true;
}

QWidget* CChildFrame::ChartPane() const {
  return splitter_ ? splitter_->Pane(0) : nullptr;
}

QWidget* CChildFrame::PanelPane() const {
  return panelScroll_ ? panelScroll_->widget() : nullptr;
}

int CChildFrame::PanelColumnWidth() const {
  // kNoFixedWidth passes through without the reserve; adding it to -1 would give a positive width
  // and make OnClientResized divide a window that has no panel.
  return panelWidth_ <= 0 ? panelWidth_ : panelWidth_ + scrollBarReserve_;
}

void CChildFrame::OnClientResized(int clientWidth) {
  const int w = PanelColumnWidth();
  if (w <= 0 || clientWidth - w <= 0) return;  // too narrow: keep the last column sizes
  // With a client of 1000, a panel of 460 and a scroll bar of 16, w is 476 and the chart gets 1000
  // - 476 - 6 = 518.
  splitter_->SetColumnWidths(clientWidth - w - CNoSizeSplitterWnd::kDividerWidth, w);
}

void CChildFrame::SetBaseTitle(const QString& title) {
  baseTitle_ = title;
  // Passing the present state only rewrites the title with the right suffix; the panes are not
  // told.
  SetDeviceConnected(deviceConnected_);
}

void CChildFrame::SetDeviceConnected(bool connected) {
  const bool changed = connected != deviceConnected_;
  deviceConnected_ = connected;
  setWindowTitle(connected ? baseTitle_ : baseTitle_ + QLatin1String(kDisconnectedSuffix));
  if (!changed) return;
  for (QWidget* w : {ChartPane(), PanelPane()}) {
    // A missing pane is a null pointer, which dynamic_cast passes through as null, so it is
    // skipped like a widget of another type.
    auto* pane = dynamic_cast<DeviceWindowPane*>(w);
    if (pane == nullptr) continue;
    if (connected)
      pane->DeviceReconnected();
    else
      pane->DeviceDisconnected();
  }
}

bool CChildFrame::RouteCommand(int commandId) {
  // The first pane that handles the command ends the search, so the panel sees only what the chart
  // declined.
  for (QWidget* w : {ChartPane(), PanelPane()})
    if (auto* pane = dynamic_cast<DeviceWindowPane*>(w); pane && pane->HandleCommand(commandId))
      return true;
  return false;
}

bool CChildFrame::CommandEnabled(int commandId) const {
  for (QWidget* w : {ChartPane(), PanelPane()})
    if (auto* pane = dynamic_cast<DeviceWindowPane*>(w); pane && pane->CommandEnabled(commandId))
      return true;
  return false;
}

bool CChildFrame::QueryClose(const std::function<void()>& afterSave) {
  // An earlier agreement, or a close already carried out, answers at once, so the user is not
  // asked twice.
  if (closeAnswered_ || closing_) return true;
  auto* chart = dynamic_cast<DeviceWindowPane*>(ChartPane());
  const std::int64_t unsaved = chart == nullptr ? 0 : chart->UnsavedSamples();
  if (unsaved <= 0) return closeAnswered_ = true;
  const SaveAnswer answer = context_.boxes.AskSave(
      this, QStringLiteral("Die Aufzeichnung von „%1“ ist nicht gespeichert (%2 Werte seit dem "
                           "letzten Speichern).\n\nAls Messdatei speichern? Verwerfen löscht "
                           "sie mit dem Sitzungsprotokoll.")
                .arg(baseTitle_)
                .arg(unsaved));
  if (answer == SaveAnswer::Discard) return closeAnswered_ = true;
  if (answer == SaveAnswer::Save) {
    // The window may be destroyed before the save reports back; QPointer then turns null and the
    // callback does nothing.
    QPointer<CChildFrame> self(this);
    chart->SaveRecording([self, afterSave](bool saved) {
      if (!saved || self == nullptr) return;  // the window stays with its recording
      // Must be set before afterSave runs: that may call close(), which comes back through
      // QueryClose and would otherwise ask again.
      self->closeAnswered_ = true;
      if (afterSave) afterSave();
    });
  }
  // Reached for Save as well as for keeping the window; after Save, closing resumes through
  // afterSave.
  return false;
}

void CChildFrame::closeEvent(QCloseEvent* event) {
  // Capturing the bare 'this' relies on QueryClose, which runs the callback only while the frame
  // still exists.
  if (!QueryClose([this] { close(); })) {
    event->ignore();
    return;
  }
  QMdiSubWindow::closeEvent(event);
  // The base class may still refuse the event. closing_ makes sure that Closing is emitted at most
  // once, even if another close event arrives.
  if (!event->isAccepted() || closing_) return;
  closing_ = true;
  emit Closing(this);
}

}  // namespace quorvel
