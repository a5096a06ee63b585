/*
 * Looks up host scripts built into the executable by name, from a map filled once from the
 * embedded templates.
 */
#include "cmd/kit/hostScripts.h"

#include <map>

#include "cmd/kit/embeddedScripts.h"

namespace quarn::cmd {

const std::string& HostScript(const std::string& name) {
  // A static empty string, so the returned reference stays valid for a missing name.
  static const std::string none;
  // Filled on the first call only; a function-local static is initialised thread-safely.
  static const std::map<std::string, std::string> scripts = [] {
    std::map<std::string, std::string> m;
    for (const embedded::Template& t : embedded::Templates) {
      // Templates of size zero are skipped, so their names return the empty string.
      if (t.size > 0) m[t.name] = std::string(reinterpret_cast<const char*>(t.data), t.size);
    }
    return m;
  }();
  auto it = scripts.find(name);
  return it == scripts.end() ? none : it->second;
}

}  // namespace quarn::cmd
