#include "doc/MakeDocument.h"

#include "doc/ChemSensorDoc.h"
#include "doc/PalvaMotionDoc.h"
#include "doc/VOQDoc.h"

namespace quorvel {

std::unique_ptr<CQuorvelDoc> MakeDocument(DocTemplate t) {
  switch (t) {
    case DocTemplate::PalvaMotion:
      return std::make_unique<CPalvaMotionDoc>();
    case DocTemplate::ChemSensor:
      return std::make_unique<CChemSensorDoc>();
    case DocTemplate::VOQ:
      return std::make_unique<CVOQDoc>();
  }
  return nullptr;
}

}  // namespace quorvel
