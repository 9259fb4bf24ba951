#include "gui/app/DocTemplates.h"

#include "doc/ChemSensorDoc.h"
#include "doc/PalvaMotionDoc.h"
#include "doc/VOQDoc.h"
#include "gui/app/ChildFrame.h"

namespace quorvel {
namespace {

template <class Doc>
std::unique_ptr<CQuorvelDoc> MakeDocument() {
  return std::make_unique<Doc>();
}

template <class Frame>
std::unique_ptr<CChildFrame> MakeFrame(std::unique_ptr<CQuorvelDoc> doc,
                                       const FrameContext& context) {
  return std::make_unique<Frame>(std::move(doc), context);
}

constexpr DocTemplateInfo kTemplates[] = {
    {DocTemplate::PalvaMotion, "CPalvaMotionDoc", "CPMChildFrame", &MakeDocument<CPalvaMotionDoc>,
     &MakeFrame<CPMChildFrame>},
    {DocTemplate::ChemSensor, "CChemSensorDoc", "CCSChildFrame", &MakeDocument<CChemSensorDoc>,
     &MakeFrame<CCSChildFrame>},
    {DocTemplate::VOQ, "CVOQDoc", "CVOQChildFrame", &MakeDocument<CVOQDoc>,
     &MakeFrame<CVOQChildFrame>},
};
static_assert(std::size(kTemplates) == kTemplateCount);

}  // namespace

std::span<const DocTemplateInfo> DocTemplates() {
  return kTemplates;
}

const DocTemplateInfo* FindDocTemplate(DocTemplate id) {
  for (const DocTemplateInfo& t : kTemplates)
    if (t.id == id) return &t;
  return nullptr;
}

}  // namespace quorvel
