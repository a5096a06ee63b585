// The Ansible deployment engine: an inventory of the selected hosts and the built-in
// Ferrow playbook written to a fresh temporary folder, then the local ansible-playbook
// program run on them with the deployment variables.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "quarnLib/model.h"

namespace quarn::ansible {

// Names inside the engine's temporary folder.
inline constexpr const char* TempDirPrefix = "frdeployer";
inline constexpr const char* InventoryFileName = "inventory.ini";
inline constexpr const char* PlaybookFileName = "playbook_deploy.yml";
// Holds the deployment variables (passwords among them) for the length of one run.
inline constexpr const char* ExtraVarsFileName = "extra_vars.json";
// The program that runs the playbook, looked up on the search path.
inline constexpr const char* AnsiblePlaybookProgram = "ansible-playbook";

// The engine's temporary folder and the inventory written into it.
struct Inventory {
  std::string TempDir;
  std::string InventoryPath;
};

// The whole engine run: inventory, playbook and variables written, ansible-playbook run
// on the hosts (up to `forks` at a time; a count below 1 leaves ansible-playbook's own
// default). The inventory and playbook stay in the temporary folder; the variables file
// is removed when the run ends, whatever the outcome.
Error DeployAnsible(const std::vector<lib::ContainerHost>& hosts, const std::string& imagePath,
                    const std::string& imageName, int forks, const lib::Vantor& vantor);

// Creates the temporary folder and writes the inventory of `hosts` into it. Host values
// that cannot be written safely are refused before anything is created.
Result<Inventory> HostsToInventory(const std::vector<lib::ContainerHost>& hosts);

// ---- Pieces of the run, exposed for tests ----------------------------------------------

// The inventory line of one host, without its line feed: the address, ansible_user,
// ansible_ssh_private_key_file when the host has a key path, ansible_port when the
// host's SSH port is neither empty nor 22. A "${NAME}" user and the key path are
// expanded as the SSH client expands them; each value is quoted so that Ansible reads
// back exactly the text written. A value holding a line break, another control
// character or a template marker is refused.
Result<std::string> InventoryHostLine(const lib::ContainerHost& host);

// The built-in playbook.
const std::string& PlaybookText();

// The deployment variables as handed to ansible-playbook: every value is marked as
// plain text, so that Ansible never evaluates template markers inside a password.
nlohmann::ordered_json ExtraVars(const lib::Vantor& vantor, const std::string& imageName,
                                 const std::string& imagePath);

// The argument vector of ansible-playbook (program name first).
std::vector<std::string> PlaybookArgs(int forks, const std::string& inventoryPath,
                                      const std::string& extraVarsPath, const std::string& playbookPath);

// The settings the child's environment gets on top of the caller's: host-key checking
// on, and ssh told to check keys against `knownHostsFile` and to refuse unknown ones.
std::vector<std::pair<std::string, std::string>> PlaybookEnvironment(const std::string& knownHostsFile);

// Runs `args` (args[0] looked up on the search path, never through a shell) with the
// caller's environment plus `env`, standard input from /dev/null, and shows every line
// of its output (standard output and error) on console::Out() as it comes. Waits for
// the program without a time-out. The error names the exit status only.
Error RunProgram(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace quarn::ansible
