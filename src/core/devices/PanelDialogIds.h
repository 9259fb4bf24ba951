// The control-panel dialogs of the families, one namespace per family as in doc/ControlIds.h: the
// catalogue picks them per view style, the documents refresh the status flags with the first, and
// the GUI builds its forms by them.
#pragma once

namespace quorvel {

namespace pm {
inline constexpr int kDialog = 310;
inline constexpr int kServiceDialog = 318;
}  // namespace pm

namespace cs {
inline constexpr int kDialog = 326;
}  // namespace cs

namespace voq {
inline constexpr int kDialog = 316;              // VOQ and VOQ Atmos
inline constexpr int kServiceDialog = 328;       // VOQ and VOQ Atmos, service style
inline constexpr int kPresentationDialog = 317;  // VOQ and VOQ Atmos, presentation style
inline constexpr int kLightDialog = 319;         // VOQLight (and type 7)
inline constexpr int kLightServiceDialog = 329;  // VOQLight, service style
}  // namespace voq

}  // namespace quorvel
