// A throw-away PostgreSQL cluster for the line database tests: initdb into a temporary folder,
// listening on a Unix socket there only, started and stopped by pg_ctl. PostgreSQL refuses to run
// as root, so under root the cluster belongs to and runs as "nobody".
#pragma once

#include <glob.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quorvel::history::testing {

class PgCluster {
 public:
  static constexpr const char* kUser = "line";
  static constexpr const char* kPassword = "line-secret-7";

  // The folder of initdb and pg_ctl, or "" when PostgreSQL's server is not installed.
  static std::string BinDir() {
    glob_t found{};
    std::string dir;
    if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
      dir = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
    ::globfree(&found);
    return dir;
  }

  PgCluster() : bin_(BinDir()) {
    if (bin_.empty()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-pg-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::ofstream(root_ / "pw") << kPassword << "\n";
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr) return;
      for (const auto& p : {root_, root_ / "pw"})
        if (::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return;
      as_ = "runuser -u nobody -- ";
    }
    ready_ = Run(bin_ + "/initdb -D " + Data() + " -U " + kUser +
                 " --pwfile=" + (root_ / "pw").string() +
                 " --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --no-sync");
  }
  ~PgCluster() {
    if (!root_.empty()) {
      Stop();
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
  }
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool ready() const { return ready_; }
  // What initdb, pg_ctl, psql and the server said, for a failure's message.
  std::string Log() const {
    std::string text;
    for (const char* name : {"commands.log", "log"}) {
      std::ifstream in(root_ / name);
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }
  bool Start() {
    return Run(bin_ + "/pg_ctl -D " + Data() + " -w -l " + (root_ / "log").string() +
               " -o \"-c listen_addresses='' -c unix_socket_directories=" + root_.string() +
               " -c fsync=off\" start");
  }
  bool Stop() { return Run(bin_ + "/pg_ctl -D " + Data() + " -w -m fast stop"); }
  // A new database on the cluster, and its URL (without the password: libpq finds it).
  std::string CreateDatabase(const std::string& name) {
    // A client: it runs as the test does, and takes the password from the environment.
    if (!Run("PGPASSWORD=" + std::string(kPassword) + " psql -q -h " + root_.string() + " -U " +
                 kUser + " -d postgres -c 'CREATE DATABASE " + name + "'",
             false))
      return "";
    return "postgresql://" + std::string(kUser) + "@/" + name + "?host=" + root_.string();
  }

 private:
  std::string Data() const { return (root_ / "data").string(); }
  bool Run(const std::string& command, bool server = true) const {
    return std::system(((server ? as_ : std::string()) + command + " >>" +
                        (root_ / "commands.log").string() + " 2>&1")
                           .c_str()) == 0;
  }

  std::string bin_, as_;
  std::filesystem::path root_;
  bool ready_ = false;
};

}  // namespace quorvel::history::testing
