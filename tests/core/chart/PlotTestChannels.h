// Described channels with samples, for the plot and layout tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "chart/ChannelCatalogue.h"
#include "chart/MeasureChannel.h"

namespace quorvel::test {

inline std::unique_ptr<CMeasureChannel> MakeChannel(std::uint16_t id, std::uint16_t fullScale,
                                                    std::uint16_t rate, std::uint16_t unitType,
                                                    const ChannelBandTable* bands = nullptr) {
  auto channel = std::make_unique<CMeasureChannel>();
  const std::uint16_t description[4] = {id, fullScale, rate, unitType};
  channel->Describe(description, bands);
  channel->StartStore();
  return channel;
}

inline void AppendSamples(CMeasureChannel& channel, std::initializer_list<std::uint16_t> raws) {
  for (std::uint16_t raw : raws) channel.Append(raw);
}

// Several channels that share one lifetime, with the raw pointers a chart takes.
struct ChannelSet {
  std::vector<std::unique_ptr<CMeasureChannel>> owned;
  std::vector<CMeasureChannel*> pointers;

  CMeasureChannel& Add(std::unique_ptr<CMeasureChannel> channel) {
    pointers.push_back(channel.get());
    owned.push_back(std::move(channel));
    return *owned.back();
  }
};

}  // namespace quorvel::test
