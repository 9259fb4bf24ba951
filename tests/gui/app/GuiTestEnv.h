// Gives the test program its own settings and runtime folders before QApplication exists (the
// settings path is cached at first use), and removes them at exit. Include it in exactly one file
// per test program.
#pragma once

#include <QSettings>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/SettingsKeys.h"

namespace quorvel::testing {

class GuiTestEnv {
 public:
  GuiTestEnv() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-gui-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    const auto config = root_ / "config";
    const auto runtime = root_ / "runtime";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);  // the session journals
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);    // the production record
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  ~GuiTestEnv() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  GuiTestEnv(const GuiTestEnv&) = delete;
  GuiTestEnv& operator=(const GuiTestEnv&) = delete;

 private:
  std::filesystem::path root_;
};

// Constructed during static initialisation, before QTEST_MAIN's main() builds the application.
inline GuiTestEnv gGuiTestEnv;

// Every test function starts from a fresh installation.
inline void ClearSettings() {
  QSettings s(settings::kOrganization, settings::kApplication);
  s.clear();
  s.sync();
}

inline QStringList StoredKeys() {
  QSettings s(settings::kOrganization, settings::kApplication);
  return s.allKeys();
}

}  // namespace quorvel::testing
