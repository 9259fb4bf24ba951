// Where the program keeps its settings: organisation "ARVELON", application "Quorvel" (the registry
// key on Windows, ~/.config/ARVELON/Quorvel.conf here), values in the group "Settings" and the
// window state in the group "Workspace".
#pragma once

namespace quorvel::settings {

inline constexpr char kOrganization[] = "ARVELON";
inline constexpr char kApplication[] = "Quorvel";
inline constexpr char kGroup[] = "Settings";
inline constexpr char kWorkspaceGroup[] = "Workspace";

inline constexpr char kViewStyle[] = "ViewStyle";
inline constexpr int kDefaultViewStyle = 1;
inline constexpr char kApplicationLook[] = "ApplicationLook";  // in kWorkspaceGroup
inline constexpr int kDefaultApplicationLook = 210;
// Command numbers of the toolbar buttons hidden with "Anpassen...", in kWorkspaceGroup.
inline constexpr char kHiddenToolbarButtons[] = "HiddenToolbarButtons";
// Fallback USB match "vvvv:pppp" for devices whose descriptors do not name the interface GUID.
inline constexpr char kUsbApplicationId[] = "UsbApplicationId";
inline constexpr char kUsbBootloaderId[] = "UsbBootloaderId";
// Size limit of the session journal in MiB; 72 hours of a VOQ take about 1300.
inline constexpr char kSessionJournalCapMB[] = "SessionJournalCapMB";
inline constexpr int kDefaultSessionJournalCapMB = 2048;
// The line's PostgreSQL database ("postgresql://user@host/db") every job is recorded in besides
// the station's own; empty: the station's alone. Never holds a password (~/.pgpass holds it).
inline constexpr char kHistoryDatabase[] = "HistoryDatabase";

}  // namespace quorvel::settings
