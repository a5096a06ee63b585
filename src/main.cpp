/*
 * Installs the command groups as the root groups, then runs the command line and returns its exit
 * code.
 */
#include "cmd/cli/entry.h"
#include "cmd/cli/root.h"
#include "cmd/groups.h"

int main(int argc, char** argv) {
  quarn::cmd::SetRootGroups(quarn::cmd::Groups());
  return quarn::cmd::Main(argc, argv);
}
