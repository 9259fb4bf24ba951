// A DocumentHost without windows: creates the real documents and records what was opened and
// closed. Tests that need a panel register a RecordingPanel on the document themselves.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "doc/ChemSensorDoc.h"
#include "doc/ControlPanel.h"
#include "doc/MakeDocument.h"
#include "doc/PalvaMotionDoc.h"
#include "doc/VOQDoc.h"
#include "link/DocumentHost.h"

namespace quorvel::testing {

class RecordingPanel : public ControlPanel {
 public:
  void RefreshControl(int id) override { ids.push_back(id); }
  std::vector<int> ids;
};

// Chooses the panel dialog as the application does, in its own view style.
class FakeDocumentHost : public DocumentHost {
 public:
  struct Open {
    DocTemplate docTemplate;
    std::unique_ptr<CQuorvelDoc> doc;
  };

  void DeviceTypeIdentified(std::uint16_t type) override {
    panelDialogId = PanelDialogFor(type, viewStyle, panelDialogId);
  }
  CQuorvelDoc* FirstDocument(DocTemplate t) override {
    for (auto& o : open_)
      if (o.docTemplate == t) return o.doc.get();
    return nullptr;
  }
  CQuorvelDoc* OpenDocument(DocTemplate t) override {
    std::unique_ptr<CQuorvelDoc> doc = MakeDocument(t);
    opened.push_back(t);
    if (onOpen) onOpen();
    open_.push_back({t, std::move(doc)});
    return open_.back().doc.get();
  }
  void CloseDocument(CQuorvelDoc* doc) override {
    ++closed;
    std::erase_if(open_, [doc](const Open& o) { return o.doc.get() == doc; });
  }
  void DocumentDisconnected(CQuorvelDoc*) override { ++disconnected; }
  void DocumentReconnected(CQuorvelDoc*) override { ++reconnected; }

  std::size_t openCount() const { return open_.size(); }

  int viewStyle = 1;
  int panelDialogId = 310;
  std::vector<DocTemplate> opened;
  std::function<void()> onOpen;
  int closed = 0;
  int disconnected = 0;
  int reconnected = 0;

 private:
  std::vector<Open> open_;
};

}  // namespace quorvel::testing
