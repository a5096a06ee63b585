// Helpers of the product manifest tests (Dovrel, Orvalt, Sarnex, Pelmar): a
// scratch folder with a key file, the answer fed to the console prompt, and the
// per-product descriptions that the shared version and upgrade suites run over.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "logging/logging.h"
#include "manifest/family.h"
#include "manifest/manifestTestSupport.h"
#include "manifest/template.h"
#include "manifest/yamlDecode.h"
#include "quarnLib/manifestCheck.h"

namespace quarn::manifest::testing {

// File names in a folder, sorted.
inline std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Feeds `input` to the console prompt for the life of the scope; keeps what was printed.
class PromptAnswer {
 public:
  explicit PromptAnswer(const std::string& input) : in_(input), streams_(&in_, &out_) {}
  std::string Printed() const { return out_.str(); }

 private:
  std::istringstream in_;
  std::ostringstream out_;
  console::ScopedStreams streams_;
};

// Restores the manifest writer when the scope ends.
struct WriterSeam {
  explicit WriterSeam(std::function<Error(const std::string&, const std::string&)> w) {
    family::SetManifestWriterForTest(std::move(w));
  }
  ~WriterSeam() { family::SetManifestWriterForTest(nullptr); }
};

// Renders `text` to a file, runs the line pre-check and decodes it strictly into `back`.
template <class M>
void CheckReadsBack(const std::string& text, const std::set<std::string>& sectionKeys, M& back,
                    const ScratchDir& dir) {
  const std::string file = dir.Write("roundtrip.yml", text);
  Error pre = lib::CheckYamlSyntax(file, sectionKeys);
  EXPECT_FALSE(pre) << pre.Message() << "\n" << text;
  Error err = DecodeStrict(text, back);
  EXPECT_FALSE(err) << err.Message() << "\n" << text;
}

// Values that YAML would read otherwise, or that a template might break on.
inline const std::vector<std::string>& HostileValues() {
  static const std::vector<std::string> values = {
      "a: b", "x #y",  "'q",    "\"q\"",        "[x]",    "{x: 1}",    "&a",           "*a",   "!t",
      "%p",   "@p",    "|p",    ">p",           "#c",     "`t",        ",c",           "null", "~",
      "true", "FALSE", " lead", "trail ",       "- x",    "-",         "? x",          ": x",  "x:",
      "---",  "...",   "=",     "{{mustache}}", "tab\tx", "a\"b'c\\d", "p@ss: w0rd #1"};
  return values;
}

}  // namespace quarn::manifest::testing
