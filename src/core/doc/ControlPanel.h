#pragma once

namespace quorvel {

// The form that shows a document; the document asks it to redraw one control from its fields.
class ControlPanel {
 public:
  virtual ~ControlPanel() = default;
  virtual void RefreshControl(int id) = 0;
};

}  // namespace quorvel
