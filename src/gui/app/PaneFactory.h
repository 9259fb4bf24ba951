// How the application shell makes the panes of a device window from the panel and chart modules.
#pragma once

#include "gui/base/PaneContext.h"

class QWidget;

namespace quorvel {

// The control panel for dialog 'dialogId' (310, 316 to 319, 326, 328, 329); any other id gets a
// labelled placeholder pane. nullptr when a known panel cannot be made for the document, which
// aborts the window. Must not register itself with the document yet: the document calls it once it
// is first updated.
QWidget* CreateControlPanel(int dialogId, const PaneContext& context, QWidget* parent);

// The live chart of the window (one per document), or nullptr on failure.
QWidget* CreateChartView(const PaneContext& context, QWidget* parent);

}  // namespace quorvel
