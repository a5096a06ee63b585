// One description per product manifest, for the suites that every product runs
// (read-time version gate, init --update). Each has:
//   Manifest, Key, FileName, Has30, SectionKeys(), Valid(dir) (a valid current
//   manifest whose key file lies in dir), Old30() (a 3.0 document, Has30 only),
//   Parse, IsUpgradeNeeded, CheckForUpgrade, Reset.
#pragma once

#include <string>

#include "manifest/dovrel/parse.h"
#include "manifest/orvalt/parse.h"
#include "manifest/pelmar/parse.h"
#include "manifest/products/productTestSupport.h"
#include "manifest/sarnex/parse.h"

namespace quarn::manifest::testing {

// Dovrel has no 3.0 layout: Has30 is false and Old30 returns an empty text. Every function
// forwards to the dovrel namespace unchanged.
struct DovrelCase {
  using Manifest = dovrel::Manifest;
  static constexpr const char* Key = "dovrel";
  static constexpr const char* FileName = "dovrel_manifest.yml";
  static constexpr bool Has30 = false;
  static const std::set<std::string>& SectionKeys() { return dovrel::DovrelSectionKeys(); }
  // The first host has no host_info and relies on the shared credentials. The second has its own
  // user, password, port and host_base_dir. KEYPATH is replaced by the path of an id_rsa file with
  // content "key" written into dir, so checks that the key file exists pass.
  static std::string Valid(const ScratchDir& dir) {
    return Replace(R"(version: "4.0.0.1162"
dovrel:
  image_name: dovrel.tar.gz
  ssh_login_credentials:
    ssh_user: admin
    ssh_key_path: KEYPATH
    ssh_port: 22
    docker_group_user: docker
  ssh_host_key_check: 0
  opt_param: --cap-add=NET_ADMIN
  global_base_dir: /opt/base
  container_logging:
    max_size: "20M"
    max_num_files: "3"
  hosts:
    - address: 203.0.113.7
    - address: remote-b.example.com
      host_info:
        ssh_user: ops
        ssh_password: s3cret
        ssh_port: 2222
      host_base_dir: ~/dovrel
  host_entries:
    - host_name: vantor.example.com
      ip_address: 10.1.1.1
vantor:
  url: https://vantor.example.com
  dovrel_endpoint_address: https://dovrel.example.com
  api_port: 8443
  api_uuid: 5d1c-77
  admin:
    username: vadmin
ca_cert_files: a.crt, b.crt
)",
                   "KEYPATH", dir.Write("id_rsa", "key"));
  }
  static std::string Old30() { return ""; }
  static Result<Manifest> Parse(const std::string& path) { return dovrel::Parse(path); }
  // The product call takes a path besides the bytes. The fixed "/ignored" lets suites call every
  // product's IsUpgradeNeeded with bytes alone, as Sarnex and Pelmar take them.
  static Result<bool> IsUpgradeNeeded(const std::string& bytes) {
    return dovrel::IsUpgradeNeeded(bytes, "/ignored");
  }
  // Bytes, path and removeComments are forwarded as given.
  static Result<Manifest> CheckForUpgrade(const std::string& bytes, const std::string& path,
                                          bool removeComments) {
    return dovrel::CheckForUpgrade(bytes, path, removeComments);
  }
  // Clears the product's parse switches, as the product suites do around each parse.
  static void Reset() { dovrel::ResetSwitchesForTest(); }
};

struct OrvaltCase {
  using Manifest = orvalt::Manifest;
  static constexpr const char* Key = "orvalt";
  static constexpr const char* FileName = "orvalt_manifest.yml";
  // Orvalt's texts are the only ones here with both engine and java_heap_size, and its hosts carry
  // their own api_port.
  static constexpr bool Has30 = true;
  static const std::set<std::string>& SectionKeys() { return orvalt::OrvaltSectionKeys(); }
  // Same host layout as Dovrel, but with ssh_host_key_check 1, no host_entries or vantor section,
  // and heap sizes written quoted with trailing comments.
  static std::string Valid(const ScratchDir& dir) {
    return Replace(R"(version: "4.0.0.1162"
engine: ansible
orvalt_policy_engine:
  image_name: orvalt.tar.gz
  ssh_login_credentials:
    ssh_user: admin
    ssh_key_path: KEYPATH
    ssh_port: 22
  ssh_host_key_check: 1
  opt_param: --memory=4g
  global_base_dir: /opt/base
  container_logging:
    max_size: "20M"
    max_num_files: "3"
  java_heap_size:
    xms: "512m" # initial heap size
    xmx: "2g" # maximum heap size
  hosts:
    - address: 203.0.113.7
      api_port: 9099
    - address: remote-b.example.com
      api_port: 9100
      host_info:
        ssh_user: ops
        ssh_password: s3cret
        ssh_port: 2222
      host_base_dir: ~/orvalt
ca_cert_files: a.crt
)",
                   "KEYPATH", dir.Write("id_rsa", "key"));
  }
  // A 3.0 document; KEYPATH stands for the shared key path.
  static std::string Old30() {
    // The 3.0 text has an unquoted version and no container_logging, opt_param or global_base_dir.
    // KEYPATH is left in place for the caller to replace.
    return R"(version: 3.0.0.50
engine: ansible
orvalt_policy_engine:
  image_name: orvalt-3.tar.gz
  ssh_login_credentials:
    ssh_user: admin
    ssh_key_path: KEYPATH
    ssh_port: 22
  ssh_host_key_check: 0
  java_heap_size:
    xms: 256m
    xmx: 1g
  hosts:
    - address: 203.0.113.7
      api_port: 9099
    - address: remote-b.example.com
      api_port: 9100
      host_info:
        ssh_user: ops
        ssh_password: s3cret
)";
  }
  static Result<Manifest> Parse(const std::string& path) { return orvalt::Parse(path); }
  static Result<bool> IsUpgradeNeeded(const std::string& bytes) {
    return orvalt::IsUpgradeNeeded(bytes, "/ignored");
  }
  static Result<Manifest> CheckForUpgrade(const std::string& bytes, const std::string& path,
                                          bool removeComments) {
    return orvalt::CheckForUpgrade(bytes, path, removeComments);
  }
  static void Reset() { orvalt::ResetSwitchesForTest(); }
};

// The file name sx_manifest.yml differs from the key sarnex. The valid text has keys with empty
// values (port, ferrow_config_id), and docker_group_user both in the shared credentials and inside
// a host's host_info.
struct SarnexCase {
  using Manifest = sarnex::Manifest;
  static constexpr const char* Key = "sarnex";
  static constexpr const char* FileName = "sx_manifest.yml";
  static constexpr bool Has30 = true;
  static const std::set<std::string>& SectionKeys() { return sarnex::SarnexSectionKeys(); }
  // The vantor section here uses api_host, api_token and a pfx_file path, unlike the url-based
  // Dovrel and Pelmar sections.
  static std::string Valid(const ScratchDir& dir) {
    return Replace(R"(version: "4.0.0.1162"
engine: ansible
sarnex:
  image_name: sarnex.tar.gz
  log_level: 3
  refresh_interval: 600
  pac_file: https://pac.example.com/proxy.pac
  port:
  capture_proxy_auth: 0
  pac_service_monitor_address: 192.168.1.20
  pac_service_monitor_port: 514
  ssh_login_credentials:
    ssh_user: admin
    ssh_key_path: KEYPATH
    ssh_port: 22
    docker_group_user: docker
  ssh_host_key_check: 1
  container_logging:
    max_size: "20M"
    max_num_files: "3"
  opt_param: --dns=10.0.0.2
  global_base_dir: /opt/base
  hosts:
    - address: 203.0.113.7
    - address: remote-b.example.com
      host_info:
        ssh_user: ops
        ssh_password: s3cret
        ssh_port: 2222
        docker_group_user: docker
      host_base_dir: ~/sarnex
  host_entries:
    - host_name: vantor.example.com
      ip_address: 10.1.1.1
vantor:
  api_host: vantor.example.com
  api_token: 1a2b3c4d
  ferrow_config_id:
  group_id: grp-1
  pfx_file: /certs/api.pfx
ca_cert_files: a.crt
)",
                   "KEYPATH", dir.Write("id_rsa", "key"));
  }
  // In the 3.0 Sarnex text, hosts come before ssh_login_credentials and host_entries, so key order
  // inside a section differs from the valid text. KEYPATH is again left for the caller.
  static std::string Old30() {
    return R"(version: 3.0.0.50
engine: ansible
sarnex:
  image_name: sarnex-3.tar.gz
  log_level: 2
  pac_file: http://pac.example.com/proxy.pac
  capture_proxy_auth: 1
  hosts:
    - address: 203.0.113.7
  ssh_login_credentials:
    ssh_user: admin
    ssh_key_path: KEYPATH
    ssh_port: 22
  host_entries:
    - host_name: vantor.example.com
      ip_address: 10.1.1.1
  ssh_host_key_check: 0
vantor:
  api_host: vantor.example.com
  api_token: tok
  ferrow_config_id: cfg-1
  group_id:
  pfx_file: /certs/api.pfx
)";
  }
  static Result<Manifest> Parse(const std::string& path) { return sarnex::Parse(path); }
  // Sarnex and Pelmar take only the bytes, so no placeholder path is needed.
  static Result<bool> IsUpgradeNeeded(const std::string& bytes) { return sarnex::IsUpgradeNeeded(bytes); }
  static Result<Manifest> CheckForUpgrade(const std::string& bytes, const std::string& path,
                                          bool removeComments) {
    return sarnex::CheckForUpgrade(bytes, path, removeComments);
  }
  static void Reset() { sarnex::ResetSwitchesForTest(); }
};

// Pelmar's vantor section identifies itself with tavrel_guid and an admin username, and its texts
// have no engine or host_entries.
struct PelmarCase {
  using Manifest = pelmar::Manifest;
  static constexpr const char* Key = "pelmar";
  static constexpr const char* FileName = "pelmar_manifest.yml";
  static constexpr bool Has30 = true;
  static const std::set<std::string>& SectionKeys() { return pelmar::PelmarSectionKeys(); }
  static std::string Valid(const ScratchDir& dir) {
    return Replace(R"(version: "4.0.0.1162"
pelmar:
  image_name: pelmar.tar.gz
  ssh_login_credentials:
    ssh_user: admin
    ssh_key_path: KEYPATH
    ssh_port: 22
  ssh_host_key_check: 1
  container_logging:
    max_size: "20M"
    max_num_files: "3"
  opt_param: --memory=2g
  global_base_dir: /opt/base
  hosts:
    - address: 203.0.113.7
    - address: remote-b.example.com
      host_info:
        ssh_user: ops
        ssh_password: s3cret
        ssh_port: 2222
      host_base_dir: ~/pelmar
vantor:
  url: https://vantor.example.com
  api_port: 443
  tavrel_guid: 9f8e-7d
  admin:
    username: vadmin
ca_cert_files: a.crt
)",
                   "KEYPATH", dir.Write("id_rsa", "key"));
  }
  // The 3.0 Pelmar text lacks container_logging, opt_param, global_base_dir and per-host ports and
  // working folders, and keeps KEYPATH for the caller.
  static std::string Old30() {
    return R"(version: 3.0.0.50
pelmar:
  image_name: pelmar-3.tar.gz
  ssh_login_credentials:
    ssh_user: admin
    ssh_key_path: KEYPATH
    ssh_port: 22
  ssh_host_key_check: 0
  hosts:
    - address: 203.0.113.7
    - address: remote-b.example.com
      host_info:
        ssh_user: ops
        ssh_password: s3cret
vantor:
  url: https://vantor.example.com
  api_port: 443
  tavrel_guid: 9f8e-7d
  admin:
    username: vadmin
)";
  }
  static Result<Manifest> Parse(const std::string& path) { return pelmar::Parse(path); }
  static Result<bool> IsUpgradeNeeded(const std::string& bytes) { return pelmar::IsUpgradeNeeded(bytes); }
  static Result<Manifest> CheckForUpgrade(const std::string& bytes, const std::string& path,
                                          bool removeComments) {
    return pelmar::CheckForUpgrade(bytes, path, removeComments);
  }
  static void Reset() { pelmar::ResetSwitchesForTest(); }
};

}  // namespace quarn::manifest::testing
