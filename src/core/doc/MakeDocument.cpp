#include "doc/MakeDocument.h"

#include "doc/ChemSensorDoc.h"
#include "doc/PalvaMotionDoc.h"
#include "doc/VOQDoc.h"

namespace quorvel {
namespace {

template <class Doc>
std::unique_ptr<CQuorvelDoc> Make() {
  return std::make_unique<Doc>();
}

// The document class of each template; the GUI adds the window frame of each in its own table.
constexpr struct {
  DocTemplate id;
  std::unique_ptr<CQuorvelDoc> (*make)();
} kDocuments[] = {
    {DocTemplate::PalvaMotion, &Make<CPalvaMotionDoc>},
    {DocTemplate::ChemSensor, &Make<CChemSensorDoc>},
    {DocTemplate::VOQ, &Make<CVOQDoc>},
};
static_assert(std::size(kDocuments) == kTemplateCount);

}  // namespace

std::unique_ptr<CQuorvelDoc> MakeDocument(DocTemplate t) {
  for (const auto& d : kDocuments)
    if (d.id == t) return d.make();
  return nullptr;
}

}  // namespace quorvel
