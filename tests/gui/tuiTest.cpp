/*
 * Tests that turn the comment blocks of a YAML manifest template into one hint per dotted key
 * path. CleanComment reduces one comment block to a single hint line. ExtractComments walks the
 * template line by line and tracks the key path by indentation and list items. For each key, it
 * records the cleaned comment written above the key or after it on the same line. The last test
 * runs the shipped template and checks every hint it yields.
 */
#include "gui/tui.h"

#include <gtest/gtest.h>

#include "manifest/manifest.h"

namespace quarn::gui {
namespace {

// Each case gives a raw block and the hint expected from it. An empty want means no line
// qualified. For example, a "word: rest" line counts as a commented-out key even when it is prose,
// and blanks before the '#' do not change that.
TEST(CleanCommentTest, FirstOrdinaryLine) {
  struct Case {
    std::string comment;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"# plain hint", "plain hint"},
      {"######\n# THE FOLLOWING SECTION\n######\n####   real hint  ", "real hint"},
      {"#image_name: old\n# For information specific to x\n# the hint", "the hint"},
      {"# For authentication info see docs\n#\n#", ""},
      {"  #  host_base_dir: $HOME\n# Optional label", "Optional label"},
      {"# note: reads as a commented-out key", ""},
  };
  // Streaming the raw comment after the check names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(CleanComment(c.comment), c.want) << c.comment;
}

// One template covers these path rules. Mustache section tags are dropped, and the first
// occurrence of a path wins, so later branches, repeats and later list items are ignored. A blank
// line cuts a comment off its key. A "- " list item nests its keys under the list key. A '#'
// inside quotes is not a comment.
TEST(ExtractCommentsTest, PathsBranchesAndFirstOccurrence) {
  const std::string tmpl =
      "# Version of the file\n"
      "version: \"{{v}}\"\n"
      "{{#a}}\n"
      "###########\n"
      "# THE FOLLOWING SECTION\n"
      "###########\n"
      "{{/a}}product:\n"
      "{{#c}}  # Image to deploy\n"
      "{{/c}}  image_name: {{image}}\n"
      "  # the hint of the first branch\n"
      "{{#x}}  port: {{p}}\n{{/x}}{{^x}}  # the second branch loses\n  port:\n{{/x}}"
      "  # ######\n"
      "  #skipped: key\n"
      "  empty_hint:\n"
      "  # later hint for the same path\n"
      "  empty_hint:\n"
      "  # separated by a blank line\n"
      "\n"
      "  no_hint:\n"
      "  inline: \"a # not a comment\"  # the line comment\n"
      "  hosts:\n"
      "  - address: {{addr}}\n"
      "    # Role of the host\n"
      "    server_role: 0\n"
      "  - address: second\n"
      "    # second item's comment: same path, ignored\n"
      "    server_role: 1\n"
      "top_after_list: x  # back at the top\n";
  PlaceholderMap ph = ExtractComments(tmpl);
  EXPECT_EQ(ph["version"], "Version of the file");
  // at() is used because the entry must already exist; operator[] would insert an empty string and
  // let the check pass.
  EXPECT_EQ(ph.at("product"), "");  // banner lines only
  EXPECT_EQ(ph["product.image_name"], "Image to deploy");
  EXPECT_EQ(ph["product.port"], "the hint of the first branch");
  // The presence check comes first because operator[] on the next line would create the entry and
  // hide a missing key.
  ASSERT_TRUE(ph.count("product.empty_hint"));
  EXPECT_EQ(ph["product.empty_hint"], "");
  EXPECT_FALSE(ph.count("product.no_hint"));
  EXPECT_EQ(ph["product.inline"], "the line comment");
  EXPECT_FALSE(ph.count("product.hosts.address"));
  EXPECT_EQ(ph["product.hosts.server_role"], "Role of the host");
  EXPECT_EQ(ph["top_after_list"], "back at the top");

  // An unclosed flow sequence, empty input and a template with only comments each give an empty
  // map.
  EXPECT_TRUE(ExtractComments("a: [\n# x\nb: 1\n").empty());
  EXPECT_TRUE(ExtractComments("").empty());
  EXPECT_TRUE(ExtractComments("# only a comment\n").empty());
}

// Several checks compare only a prefix (rfind at position 0), so the rest of a long hint can
// change without breaking the test.
TEST(ExtractCommentsTest, FerrowTemplate) {
  PlaceholderMap ph = ExtractComments(manifest::FerrowManifestTemplate());
  ASSERT_FALSE(ph.empty());
  EXPECT_EQ(ph["vantor.url"],
            "Vantor API server URL: the protocol followed by the host name or IP address, e.g. "
            "https://vantor.example.com");
  EXPECT_EQ(ph["vantor.admin.oauth.client_secret"], "OAuth client secret");
  EXPECT_EQ(
      ph["vantor.admin.basic_auth.username"],
      "Vantor administrator user name; the password is asked for at deployment (or given with its flag)");
  EXPECT_EQ(ph["vantor.outbound_proxy.proxy_port"], "Proxy port; defaults to 80 for http and 443 for https");
  EXPECT_EQ(ph["ferrow_server.ssh_login_credentials.ssh_port"], "SSH port, 22 when blank");
  EXPECT_EQ(ph["ferrow_server.container_logging.max_num_files"], "Number of log files kept (default 5)");
  EXPECT_EQ(ph["ferrow_server.hosts.label"],
            "Optional label of the host; the commands' label filter selects hosts by it");
  EXPECT_EQ(ph["ferrow_server.hosts.subnet_range"].rfind("CIDR network", 0), 0u);
  EXPECT_EQ(ph["ferrow_server.hosts.host_base_dir"].rfind("Base folder on this host", 0), 0u);
  EXPECT_FALSE(ph.count("ferrow_server.hosts.address"));  // the hosts form falls back to its own hint
  EXPECT_EQ(ph["ca_cert_files"].rfind("CA certificate files", 0), 0u);
  // No hint may contain a '{'. A '#' may appear only as the start of a run of eight, so find('#')
  // must equal find("########"); both are npos when neither occurs.
  for (const auto& [path, hint] : ph) {
    EXPECT_EQ(hint.find('{'), std::string::npos) << path;
    EXPECT_EQ(hint.find('#'), hint.find("########")) << path;
  }
}

}  // namespace
}  // namespace quarn::gui
