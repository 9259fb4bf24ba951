/*
 * Maps each document template to a factory for its child frame, so that a caller can create the
 * right window from a DocTemplate id alone.
 */
#include "gui/app/DocTemplates.h"

#include "doc/QuorvelDoc.h"
#include "gui/app/ChildFrame.h"

namespace quorvel {
namespace {

template <class Frame>
std::unique_ptr<CChildFrame> MakeFrame(std::unique_ptr<CQuorvelDoc> doc,
                                       const FrameContext& context) {
  return std::make_unique<Frame>(std::move(doc), context);
}

// The window frame of each template; its document comes from doc/MakeDocument.
constexpr DocTemplateInfo kTemplates[] = {
    {DocTemplate::PalvaMotion, "CPMChildFrame", &MakeFrame<CPMChildFrame>},
    {DocTemplate::ChemSensor, "CCSChildFrame", &MakeFrame<CCSChildFrame>},
    {DocTemplate::VOQ, "CVOQChildFrame", &MakeFrame<CVOQChildFrame>},
};
// Stops the build when the table and the template count no longer agree.
static_assert(std::size(kTemplates) == kTemplateCount);

}  // namespace

std::span<const DocTemplateInfo> DocTemplates() {
  return kTemplates;
}

// Gives null for an id without an entry; otherwise the pointer refers to static storage.
const DocTemplateInfo* FindDocTemplate(DocTemplate id) {
  for (const DocTemplateInfo& t : kTemplates)
    if (t.id == id) return &t;
  return nullptr;
}

}  // namespace quorvel
