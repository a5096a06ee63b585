/*
 * Works out the tool's install folders and manifest paths from the running executable's location,
 * once, and keeps them in a heap Layout that is never freed. Each accessor calls Get, which runs
 * Compute under std::call_once. Compute reads /proc/self/exe, takes its folder, and Fill derives
 * every path from that folder. SetInstallDirForTest uses up the same once flag, so Compute never
 * runs after it, and then refills the layout in place. The file also holds a lexical path cleaner
 * for remote shared folders and a path check that exits when the path is missing.
 */
#include "constants/constants.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <vector>

#include "common/console.h"
#include "common/format.h"

namespace quarn::constants {
namespace {

struct Layout {
  std::string installDir, imagesDir, certsDir, logsDir, scriptsDir;
  std::string ferrowManifestPath, sarnexManifestPath, orvaltManifestPath, pelmarManifestPath,
      dovrelManifestPath;
};

// Never destroyed: code that runs during process exit may still read the layout.
Layout& TheLayout() {
  static Layout* layout = new Layout;
  return *layout;
}

// Get and SetInstallDirForTest share this flag; whichever passes it first decides whether Compute
// ever runs.
std::once_flag layoutOnce;


// Lexical clean of a slash-separated path: repeated separators and "." parts
// removed, ".." parts resolved (dropped at the root, kept at the start of a
// relative path), no trailing separator; "" and "." both give ".".
std::string Clean(const std::string& path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= lets a path ending in "/" yield one last empty part, which is skipped, so the final
  // component is never lost.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // In a relative path, ".." parts with nothing left to drop are kept. "a/../.." gives "..",
      // while "/.." gives "/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// The folder part of a path, cleaned ("/opt/tools/quarn" gives "/opt/tools").
std::string Dir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Keeping the slash makes "/quarn" give "/"; without it the empty text would become ".".
  return Clean(path.substr(0, slash + 1));
}

std::string JoinLocal(const std::string& dir, const char* name) {
  // An empty folder gives an empty path rather than a bare name relative to the working folder.
  if (dir.empty()) return "";
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

void Fill(Layout& l, const std::string& installDir) {
  // The reset comes first so that a second Fill leaves no value from an earlier folder.
  l = Layout{};
  if (installDir.empty()) return;  // executable path unknown: every computed value stays empty
  l.installDir = installDir;
  l.imagesDir = JoinLocal(installDir, "images");
  l.certsDir = JoinLocal(installDir, "certs");
  l.logsDir = JoinLocal(installDir, "logs");
  l.scriptsDir = JoinLocal(installDir, "scripts");
  l.ferrowManifestPath = JoinLocal(installDir, FerrowManifestName);
  l.sarnexManifestPath = JoinLocal(installDir, SarnexManifestName);
  l.orvaltManifestPath = JoinLocal(installDir, OrvaltManifestName);
  l.pelmarManifestPath = JoinLocal(installDir, PelmarManifestName);
  l.dovrelManifestPath = JoinLocal(installDir, DovrelManifestName);
}

Result<std::string> ExecutablePath() {
  const char* link = "/proc/self/exe";
  // readlink adds no terminator and does not report truncation. A result that fills the whole
  // buffer is therefore retried at double the size, from 256 up to 65536 bytes.
  for (size_t size = 256; size <= 65536; size *= 2) {
    std::vector<char> buf(size);
    ssize_t n = ::readlink(link, buf.data(), buf.size());
    if (n < 0) return Error(Sprintf("readlink %s: %s", link, ErrnoText(errno)));
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      // The kernel marks an executable that was replaced or removed after start.
      const std::string deleted = " (deleted)";
      // For example, "/opt/quarn/quarn (deleted)" becomes "/opt/quarn/quarn".
      if (path.size() > deleted.size() &&
          path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
      return path;
    }
  }
  return Error(Sprintf("readlink %s: %s", link, ErrnoText(ENAMETOOLONG)));
}

void Compute() {
  Result<std::string> exe = ExecutablePath();
  if (!exe.ok()) {
    // On failure the layout stays default-constructed, so every accessor returns an empty string.
    // The once flag means this message prints at most once.
    console::Out() << "Error getting executable path: " << exe.error().Message() << "\n";
    console::Out().flush();
    return;
  }
  // For example, "/opt/tools/quarn" gives the install folder "/opt/tools" and the images folder
  // "/opt/tools/images".
  Fill(TheLayout(), Dir(*exe));
}

const Layout& Get() {
  std::call_once(layoutOnce, Compute);
  return TheLayout();
}

}  // namespace

const std::string& InstallDir() {
  return Get().installDir;
}
const std::string& ImagesDir() {
  return Get().imagesDir;
}
const std::string& CertsDir() {
  return Get().certsDir;
}
const std::string& LogsDir() {
  return Get().logsDir;
}
const std::string& ScriptsDir() {
  return Get().scriptsDir;
}
const std::string& FerrowManifestPath() {
  return Get().ferrowManifestPath;
}
const std::string& SarnexManifestPath() {
  return Get().sarnexManifestPath;
}
const std::string& OrvaltManifestPath() {
  return Get().orvaltManifestPath;
}
const std::string& PelmarManifestPath() {
  return Get().pelmarManifestPath;
}
const std::string& DovrelManifestPath() {
  return Get().dovrelManifestPath;
}

std::string GetSharedFolderAtRemote(const std::string& baseDir) {
  std::string base = baseDir;
  for (char& c : base)
    if (c == '\\') c = '/';
  // An empty base stays relative. Otherwise Clean removes doubled separators: "/root/" gives
  // "/root/var/lib/quarn", and "C:\x" gives "C:/x/var/lib/quarn".
  std::string joined = base.empty() ? "var/lib/quarn" : base + "/var/lib/quarn";
  return Clean(joined);
}

void CheckIfQuarnInstallPathExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return;
  // errno is saved before the stream writes and Sprintf calls can change it.
  int err = errno;
  if (err == ENOENT) {
    console::Out() << Sprintf(
        "Directory: %s does not exist. Please check if the quarn package is installed properly\n", path);
  } else {
    console::Out() << Sprintf("Error while checking the path:%s\n",
                              Sprintf("stat %s: %s", path, ErrnoText(err)));
  }
  console::Out().flush();
  std::exit(1);
}

void SetInstallDirForTest(const std::string& dir) {
  std::call_once(layoutOnce, [] {});  // the real computation must not run (or print) afterwards
  // Trailing slashes are stripped, but a lone "/" is kept, so "/tmp/q/" gives the install folder
  // "/tmp/q".
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  Fill(TheLayout(), d);
}

}  // namespace quarn::constants
