// Valid product manifests for the command tests: every product with the hosts,
// SSH settings, engine and docker sudo switch a test asks for.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cmd/family/group.h"

namespace quarn::cmd::testsupport {

// Settings of one generated manifest. The defaults supply an ssh user, port 22 and a base dir, so
// most tests set only addresses and keyPath.
struct ProductManifestCase {
  std::vector<std::string> addresses;
  std::string sshUser = "admin";
  std::string keyPath;  // must exist
  std::string sshPort = "22";
  std::string baseDir = "/opt/base";
  std::string engine;  // Orvalt and Sarnex only
  std::string image;   // "" for "<key>.tar.gz"
  bool dockerNoSudo = false;
};

// Streams the YAML in a fixed order: version, then optional engine and permissions, then the
// product section with image, SSH, logging, base dir and hosts. A top-level vantor section follows
// for Pelmar, Dovrel and Sarnex; Orvalt gets none.
inline std::string ProductManifestText(const product::Product& p, const ProductManifestCase& s) {
  const std::string key = p.key;
  std::ostringstream m;
  m << "version: \"4.0.0.1162\"\n";
  // The engine line is written only when the spec sets one and the product reads it. An engine set
  // for Pelmar is silently dropped.
  if (!s.engine.empty() && p.readsEngine) m << "engine: " << s.engine << "\n";
  if (s.dockerNoSudo) m << "permissions:\n  docker:\n    no_sudo: true\n";
  // Orvalt's section is named orvalt_policy_engine; every other product's section is named by its
  // key.
  const char* section = key == "orvalt" ? "orvalt_policy_engine" : p.key;
  // An empty image becomes "<key>.tar.gz", a name IsImageArchiveName treats as an archive.
  m << section << ":\n  image_name: " << (s.image.empty() ? std::string(p.key) + ".tar.gz" : s.image) << "\n";
  if (key == "sarnex") {
    m << "  log_level: 3\n  refresh_interval: 600\n  pac_file: https://pac.example.com/proxy.pac\n"
         "  capture_proxy_auth: 0\n";
  }
  m << "  ssh_login_credentials:\n    ssh_user: " << s.sshUser << "\n    ssh_key_path: " << s.keyPath
    << "\n    ssh_port: " << s.sshPort << "\n";
  m << "  ssh_host_key_check: 0\n  container_logging:\n    max_size: \"20M\"\n    max_num_files: \"3\"\n";
  m << "  global_base_dir: " << s.baseDir << "\n";
  if (key == "orvalt") m << "  java_heap_size:\n    xms: \"512m\"\n    xmx: \"1g\"\n";
  m << "  hosts:\n";
  // Each Orvalt host gets its own api_port counting up from 9099, so two addresses get 9099 and
  // 9100. Other products list addresses only.
  int port = 9099;
  for (const std::string& a : s.addresses) {
    m << "    - address: " << a << "\n";
    if (key == "orvalt") m << "      api_port: " << port++ << "\n";
  }
  // Unindented, so vantor is a top-level key after the product's hosts list.
  if (key == "pelmar") {
    m << "vantor:\n  url: https://vantor.example.com\n  api_port: 443\n  tavrel_guid: 9f8e-7d\n"
         "  admin:\n    username: vadmin\n";
  } else if (key == "dovrel") {
    m << "vantor:\n  url: https://vantor.example.com\n  dovrel_endpoint_address: "
         "https://dovrel.example.com\n"
         "  api_port: 8443\n  api_uuid: 5d1c-77\n  admin:\n    username: vadmin\n";
  } else if (key == "sarnex") {
    m << "vantor:\n  api_host: vantor.example.com\n  api_token: 1a2b3c4d\n  ferrow_config_id: cfg-1\n"
         "  group_id: grp-1\n  pfx_file: /certs/api.pfx\n";
  }
  return m.str();
}

}  // namespace quarn::cmd::testsupport
