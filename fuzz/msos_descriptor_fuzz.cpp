// Feeds arbitrary bytes, as a device could send them, to every Microsoft OS descriptor parser and
// checks what they report: nothing read outside the buffer (the sanitizers), a rejected set adds
// nothing, every GUID text is plain ASCII and every interface number fits a byte.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "link/MsOsDescriptors.h"

namespace {

namespace msos = quorvel::msos;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckGuids(const std::vector<msos::InterfaceGuid>& guids) {
  for (const auto& g : guids) {
    Check(g.firstInterface >= msos::kWholeDevice && g.firstInterface <= 0xFF);
    Check(!g.guid.empty());
    for (char c : g.guid) Check(c > 0 && static_cast<unsigned char>(c) <= 0x7F);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  std::vector<msos::InterfaceGuid> guids;
  const auto r20 = msos::ParseMsOs20DescriptorSet(bytes, guids);
  Check(r20 == msos::ParseResult::Ok || guids.empty());
  CheckGuids(guids);

  if (const auto info = msos::FindMsOs20Platform(bytes)) Check(info->totalLength >= 10);

  guids.clear();
  const int interfaceNumber = size > 0 ? data[0] : 0;
  const auto r10 = msos::ParseMsOs10ExtendedProperties(bytes, interfaceNumber, guids);
  Check(r10 == msos::ParseResult::Ok || guids.empty());
  CheckGuids(guids);
  if (const auto length = msos::MsOs10ExtendedPropertiesLength(bytes)) Check(*length >= 10);

  (void)msos::ParseMsOs10String(bytes);
  for (const auto& s : msos::SplitMultiSz(bytes)) {
    Check(!s.empty());
    Check(msos::GuidEquals(s, s) || s.find_first_not_of("{} \t\r\n\v\f") == std::string::npos);
  }
  return 0;
}
