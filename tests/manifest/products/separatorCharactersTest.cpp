// Line and paragraph separators and direction controls in manifests: refused in
// every text value and key like control characters, and shown escaped where an
// error repeats a value.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/format.h"
#include "common/strings.h"
#include "manifest/parse.h"
#include "manifest/products/productCases.h"

namespace quarn::manifest {
namespace {

using testing::Replace;
using testing::ScratchDir;

// Each character as UTF-8 with the escape an error shows for it.
struct Character {
  std::string utf8;
  std::string escaped;
};
const std::vector<Character>& Characters() {
  static const std::vector<Character> all = {
      {"\xe2\x80\xa8", "\\u2028"}, {"\xe2\x80\xa9", "\\u2029"},  // line, paragraph separator
      {"\xe2\x80\xaa", "\\u202a"}, {"\xe2\x80\xab", "\\u202b"},  // embeddings
      {"\xe2\x80\xac", "\\u202c"},                               // pop
      {"\xe2\x80\xad", "\\u202d"}, {"\xe2\x80\xae", "\\u202e"},  // overrides
      {"\xe2\x81\xa6", "\\u2066"}, {"\xe2\x81\xa7", "\\u2067"},  // isolates
      {"\xe2\x81\xa8", "\\u2068"}, {"\xe2\x81\xa9", "\\u2069"},
  };
  return all;
}

// The number of the line of `text` on which `part` begins.
int LineOf(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  EXPECT_NE(at, std::string::npos) << part;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

struct Product {
  const char* name;
  std::function<std::string(const ScratchDir&)> valid;
  std::function<Error(const ScratchDir&, const std::string&)> parse;
};

const std::vector<Product>& Products() {
  static const std::vector<Product> all = {
      {"ferrow",
       [](const ScratchDir& dir) {
         return Replace(testing::BaseManifest, "KEYPATH", dir.Write("id_rsa", "key"));
       },
       [](const ScratchDir& dir, const std::string& text) {
         ResetSwitchesForTest();
         Result<Manifest> m = Parse(dir.Write("fr_manifest.yml", text));
         ResetSwitchesForTest();
         return m.ok() ? Error() : m.error();
       }},
      {"pelmar", [](const ScratchDir& dir) { return testing::PelmarCase::Valid(dir); },
       [](const ScratchDir& dir, const std::string& text) {
         testing::PelmarCase::Reset();
         Result<pelmar::Manifest> m = pelmar::Parse(dir.Write("pelmar_manifest.yml", text));
         testing::PelmarCase::Reset();
         return m.ok() ? Error() : m.error();
       }},
  };
  return all;
}

// A field's line in a product's valid manifest, the same line with "@" where a
// character goes, and what the error names: the key path of a value, or the
// mapping of a key.
struct Field {
  const char* product;
  std::string line;
  std::string with;
  std::string error;  // "%s" stands for the line number
};

TEST(SeparatorCharacters, RefusedInEveryTextValueAndKey) {
  const std::string value = "line %s: the value of \"%s\" holds a control character; only a tab is allowed";
  const std::vector<Field> fields = {
      {"ferrow", "  url: https://vantor.example.com\n", "  url: https://vantor@.example.com\n",
       Sprintf(value, "%s", "vantor.url")},
      {"ferrow", "  image_name: vpnserver.tar.gz\n", "  image_name: vpn@server.tar.gz\n",
       Sprintf(value, "%s", "ferrow_server.image_name")},
      {"ferrow", "    - address: 203.0.113.7\n", "    - address: 203.0.113.7@\n",
       Sprintf(value, "%s", "ferrow_server.hosts[0].address")},
      {"ferrow", "    ssh_user: admin\n", "    ssh_user: \"@admin\"\n",
       Sprintf(value, "%s", "ferrow_server.ssh_login_credentials.ssh_user")},
      {"ferrow", "  perf_tune: 1\n", "  perf@_tune: 1\n",
       "line %s: a key in \"ferrow_server\" holds a control character"},
      {"pelmar", "  opt_param: --memory=2g\n", "  opt_param: --memory=2g@\n",
       Sprintf(value, "%s", "pelmar.opt_param")},
      {"pelmar", "        ssh_user: ops\n", "        ssh_user: o@ps\n",
       Sprintf(value, "%s", "pelmar.hosts[1].host_info.ssh_user")},
      {"pelmar", "    username: vadmin\n", "    username: vadmin @\n",
       Sprintf(value, "%s", "vantor.admin.username")},
      {"pelmar", "  tavrel_guid: 9f8e-7d\n", "  tavrel_guid: 9f8e-7d\n  @extra: x\n",
       "line %s: a key in \"vantor\" holds a control character"},
  };
  for (const Product& product : Products()) {
    for (const Field& field : fields) {
      if (field.product != std::string(product.name)) continue;
      for (const Character& ch : Characters()) {
        SCOPED_TRACE(std::string(product.name) + " " + field.with + " " + ch.escaped);
        ScratchDir dir;
        const std::string text =
            Replace(product.valid(dir), field.line, ReplaceAll(field.with, "@", ch.utf8));
        Error err = product.parse(dir, text);
        ASSERT_TRUE(err);
        EXPECT_EQ(err.Message(),
                  "failed to parse manifest: " + Sprintf(field.error, std::to_string(LineOf(text, ch.utf8))));
      }
    }
    // The escapes of a double-quoted value (\L, \P, \u) are refused alike.
    for (const char* escape : {"\\L", "\\P", "\\u202E", "\\u2066"}) {
      ScratchDir dir;
      const std::string base = product.valid(dir);
      const std::string text = Replace(base, "  url: https://vantor.example.com\n",
                                       "  url: \"https://vantor" + std::string(escape) + ".example.com\"\n");
      Error err = product.parse(dir, text);
      ASSERT_TRUE(err) << product.name << " " << escape;
      EXPECT_EQ(err.Message(), "failed to parse manifest: " +
                                   Sprintf(value, std::to_string(LineOf(text, "  url: ")), "vantor.url"))
          << product.name << " " << escape;
    }
    // The neighbours of those characters are text like any other.
    for (const char* neighbour : {"\xe2\x80\xa7", "\xe2\x80\xaf", "\xe2\x81\xa5", "\xe2\x81\xaa"}) {
      ScratchDir dir;
      const std::string text = Replace(product.valid(dir), "  url: https://vantor.example.com\n",
                                       "  url: https://vantor.example.com/" + std::string(neighbour) + "\n");
      Error err = product.parse(dir, text);
      EXPECT_FALSE(err) << product.name << ": " << err.Message();
    }
  }
}

// Where the line pre-check repeats a value or a key, the character is shown as
// its escape, so the message cannot be turned around or broken on the terminal.
TEST(SeparatorCharacters, ErrorsShowThemEscaped) {
  for (const Product& product : Products()) {
    for (const Character& ch : Characters()) {
      ScratchDir dir;
      const std::string text = Replace(product.valid(dir), "  url: https://vantor.example.com\n",
                                       "  u" + ch.utf8 + "rl:https://a" + ch.utf8 + "b\n");
      Error err = product.parse(dir, text);
      ASSERT_TRUE(err) << product.name;
      EXPECT_EQ(err.Message(),
                Sprintf("missing space before value: https://a%sb for key: u%srl at line %d. Please "
                        "add a space",
                        ch.escaped, ch.escaped, LineOf(text, ch.utf8)))
          << product.name;
      EXPECT_EQ(err.Message().find(ch.utf8), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quarn::manifest
