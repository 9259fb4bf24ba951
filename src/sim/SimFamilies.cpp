// The simulated families, each in a model file of its own: a new family is its file and a line
// here.
#include "sim/SimTables.h"

namespace quorvel {
namespace {

constexpr const FamilyDef* kFamilies[] = {
    &sim_family::kPalvaMotion, &sim_family::kBiocideSensor, &sim_family::kVoq,
    &sim_family::kVoqLight,    &sim_family::kVoqAtmos,
};

}  // namespace

const FamilyDef& FamilyDefinition(SimFamily family) {
  for (const FamilyDef* f : kFamilies)
    if (f->family == family) return *f;
  return *kFamilies[0];
}

std::optional<SimFamily> ParseSimFamily(std::string_view key) {
  for (const FamilyDef* f : kFamilies)
    if (!key.empty() && key == SimFamilyKey(f->family)) return f->family;
  return std::nullopt;
}

std::unique_ptr<SimDevice> MakeFamilyDevice(const FamilyDef& def, Clock& clock,
                                            const SimOptions& options) {
  return def.make(def, clock, options);
}

}  // namespace quorvel
