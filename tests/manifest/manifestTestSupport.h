// Helpers of the manifest tests: a scratch folder, file writing, text edits of a
// base manifest, and log lookups.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "logging/logging.h"
#include "manifest/manifest.h"
#include "support/fileIo.h"
#include "support/tempDir.h"

namespace quarn::manifest::testing {

// A fresh folder below the system's temporary folder, removed at the end.
class ScratchDir : public testsupport::TempDir {
 public:
  ScratchDir() : TempDir("quarn-manifest") {}
  std::string File(const std::string& name) const { return *this / name; }
  std::string Write(const std::string& name, const std::string& content) const {
    std::string p = File(name);
    testsupport::WriteFile(p, content);
    return p;
  }
};

using testsupport::ReadFile;

// `text` with the first `from` replaced by `to`; fails the test when `from` is missing.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "missing in base text: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// An address that names no interface of this machine and is no local name.
inline constexpr const char* RemoteIP = "203.0.113.7";

// A valid Ferrow manifest with two remote hosts. "KEYPATH" stands for the shared
// key path, which the tests replace with an existing file.
inline const char* BaseManifest = R"(# test manifest
version: "4.0.0.1162"
vantor:
  url: https://vantor.example.com
  ferrow_config_id: cfg-1
  group_id: grp-1
  admin:
    oauth:
      client_id: cid
      client_secret: s3cret
      token_service_url: https://auth.example.com/token
ferrow_server:
  image_name: vpnserver.tar.gz
  ssh_login_credentials:
    ssh_user: admin
    ssh_key_path: KEYPATH
    ssh_port: 22
  ssh_host_key_check: 1
  container_logging:
    max_size: "10M"
    max_num_files: "5"
  hosts:
    - address: 203.0.113.7
      server_role: 2
      subnet_range: 192.168.4.0/23
    - address: remote-b.example.com
      server_role: 1
  perf_tune: 1
  global_base_dir: /opt/base
  host_entries:
    - host_name: vantor.example.com
      ip_address: 10.1.1.1
ca_cert_files: a.crt, b.crt
)";

// Whether some entry of `logger` ("" = any) at `level` contains `part`.
inline bool LogHas(const logging::testing::CaptureScope& logs, const std::string& logger,
                   logging::Level level, const std::string& part) {
  for (const auto& r : logs.Records()) {
    if ((logger.empty() || r.logger == logger) && r.entry.level == level &&
        r.entry.message.find(part) != std::string::npos)
      return true;
  }
  return false;
}

// Turns the package's switches off before and after each test.
class SwitchesReset : public ::testing::Test {
 protected:
  void SetUp() override { ResetSwitchesForTest(); }
  void TearDown() override { ResetSwitchesForTest(); }
};

}  // namespace quarn::manifest::testing
