// Control ids of the firmware update dialog (325) and the bootloader-mode installation (321).
#pragma once

namespace quorvel::fw_ids {

inline constexpr int kUpdateDialog = 325;
inline constexpr int kInstallDialog = 321;

// DialogControl matches such numbers against the "controlId" property of a dialog's widgets and
// returns the first hit, so they must differ within one dialog.
inline constexpr int kCancel = 2;
inline constexpr int kProgress = 1107;
inline constexpr int kStatus = 1108;

// Dialog 325.
inline constexpr int kInstalledMain = 1112;
inline constexpr int kUpdateMain = 1113;
inline constexpr int kAvailableMain = 1114;
inline constexpr int kSelect = 1115;
inline constexpr int kUpdateFrontEnd = 1116;
inline constexpr int kInstalledFrontEnd = 1117;
inline constexpr int kAvailableFrontEnd = 1118;
inline constexpr int kInstalledFrontEndCaption = 1119;
inline constexpr int kAvailableFrontEndCaption = 1120;

inline constexpr int kUpdateTimerId = 3;
// Period of FirmwareRunWatcher's timer in milliseconds; the end of a run is noticed up to about
// this much later.
inline constexpr int kUpdateTimerMs = 100;

}  // namespace quorvel::fw_ids
