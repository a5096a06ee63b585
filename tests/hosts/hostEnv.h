// Test-host state for C++ host tests: reads tests/hosts/state/env (KEY=VALUE lines, no quoting,
// values without blanks) and gives each test a private home folder with the test known-hosts file.
//
//   #include "hostEnv.h"                       // target: quarn_test_hosts
//   TEST(Ssh, Connects) {
//     QUARN_REQUIRE_TEST_HOSTS(hosts);          // skips locally, fails in CI, when the hosts are down
//     quarn::testhosts::TempHome home(hosts);   // HOME=<temp>, <temp>/.ssh/known_hosts = test hosts
//     std::string addr = hosts.HostAddr(1);     // 10.77.7.11
//   }
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

#ifndef QUARN_TEST_HOSTS_ENV
#ifdef QUARN_SOURCE_DIR
#define QUARN_TEST_HOSTS_ENV QUARN_SOURCE_DIR "/tests/hosts/state/env"
#else
#define QUARN_TEST_HOSTS_ENV "tests/hosts/state/env"
#endif
#endif

namespace quarn::testhosts {

class HostEnv {
 public:
  // The state file: $QUARN_HOSTS_ENV when set, else the path compiled in by CMake.
  static std::string DefaultPath() {
    const char* env = std::getenv("QUARN_HOSTS_ENV");
    return env != nullptr && *env != '\0' ? env : QUARN_TEST_HOSTS_ENV;
  }

  // Empty when the hosts are not up (no state file).
  static std::optional<HostEnv> Load(const std::string& path = DefaultPath()) {
    std::ifstream in(path);
    if (!in) {
      return std::nullopt;
    }
    HostEnv env;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') {
        continue;
      }
      auto eq = line.find('=');
      if (eq == std::string::npos) {
        continue;
      }
      env.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
  }

  bool Has(const std::string& key) const { return values.count(key) != 0; }

  const std::string& Get(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) {
      throw std::out_of_range("test-host state has no " + key);
    }
    return it->second;
  }

  // The value of `key`, or "" when the state has none.
  std::string Value(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "" : it->second;
  }

  int HostCount() const { return std::stoi(Get("QH_HOST_COUNT")); }
  // Hosts are numbered from 1: 1 and 2 run dockerd, 3 podman answering to docker.
  std::string Host(int i, const std::string& field) const {
    return Get("QH_HOST" + std::to_string(i) + "_" + field);
  }
  std::string HostAddr(int i) const { return Host(i, "ADDR"); }
  std::string HostName(int i) const { return Host(i, "NAME"); }
  bool HostIsPodman(int i) const { return Host(i, "ENGINE") == "podman"; }

  std::map<std::string, std::string> values;
};

// The state file as read once for the whole test binary; no values when the hosts are not up.
inline const HostEnv& SharedHostEnv() {
  static const HostEnv env = HostEnv::Load().value_or(HostEnv{});
  return env;
}

// CI=true: hosts that are down are a failure there, a skip elsewhere.
inline bool InCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// A private home folder for one test: HOME points at it while the object lives, and
// .ssh/known_hosts holds the test hosts' keys. Nothing of the real user's files is read or written.
class TempHome {
 public:
  explicit TempHome(const HostEnv& env) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-home.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = tmpl;
    std::filesystem::create_directory(path_ / ".ssh");
    std::filesystem::permissions(path_ / ".ssh", std::filesystem::perms::owner_all);
    std::filesystem::copy_file(env.Get("QH_KNOWN_HOSTS"), path_ / ".ssh" / "known_hosts");
    std::filesystem::permissions(path_ / ".ssh" / "known_hosts",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const char* old = std::getenv("HOME");
    if (old != nullptr) {
      oldHome_ = old;
    }
    setenv("HOME", path_.c_str(), 1);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    if (oldHome_) {
      setenv("HOME", oldHome_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path KnownHosts() const { return path_ / ".ssh" / "known_hosts"; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> oldHome_;
};

}  // namespace quarn::testhosts

// In a GoogleTest body: binds `var` to the loaded state, or ends the test (skip locally, fail in CI).
#define QUARN_REQUIRE_TEST_HOSTS(var)                                                   \
  auto var##Loaded_ = ::quarn::testhosts::HostEnv::Load();                              \
  if (!var##Loaded_) {                                                                  \
    if (::quarn::testhosts::InCI()) {                                                   \
      FAIL() << "test hosts are not up (" << ::quarn::testhosts::HostEnv::DefaultPath() \
             << " missing): run tests/hosts/up";                                        \
    } else {                                                                            \
      GTEST_SKIP() << "test hosts are not up: run tests/hosts/up";                      \
    }                                                                                   \
  }                                                                                     \
  const ::quarn::testhosts::HostEnv& var = *var##Loaded_
