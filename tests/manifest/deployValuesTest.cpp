// The values a deployment refuses before any host, read from manifests that pass
// their Parse: what the deploy, its dry run and the editor's check share.
#include "manifest/deployValues.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "manifest/manifestTestSupport.h"
#include "manifest/parse.h"
#include "manifest/products/productCases.h"

namespace quarn::manifest {
namespace {

using testing::Replace;
using testing::ScratchDir;

// Parses the product's valid manifest changed by `change` (it must pass Parse) and
// returns the step's verdict with the manifest's own Vantor record.
template <class P>
Error checkProduct(const std::function<std::string(const std::string&)>& change) {
  // Each call gets its own scratch folder, so the manifest and any files that Valid writes next to
  // it are removed when the function returns, after Parse has finished with them.
  ScratchDir dir;
  // Reset runs both before and after Parse. State left by one product's parse then cannot reach
  // this case or leak into the next one. The second call comes before the early return, so a
  // refused parse is reset as well.
  P::Reset();
  Result<typename P::Manifest> m = P::Parse(dir.Write(P::FileName, change(P::Valid(dir))));
  P::Reset();
  // A refused parse is wrapped instead of returned as it is. A row that expects acceptance, or a
  // particular deploy message, then fails with text that names Parse as the step that refused.
  if (!m.ok()) return Errorf("Parse refused the manifest: %w", m.error());
  // The orvalt check takes only the manifest, while every other product type passes its own Vantor
  // record as well. Because the choice is made at compile time, the branch that is not taken never
  // has to compile for that type.
  if constexpr (std::is_same_v<typename P::Manifest, orvalt::Manifest>) {
    return CheckDeployValues(*m);
  } else {
    return CheckDeployValues(*m, m->GetVantorInfo());
  }
}

Error checkFerrow(const std::function<std::string(const std::string&)>& change) {
  ScratchDir dir;
  // This has the same shape as checkProduct for the Ferrow manifest, whose parse state is cleared
  // with ResetSwitchesForTest on both sides of Parse.
  ResetSwitchesForTest();
  // Replacing the KEYPATH placeholder with a file that really exists in the scratch folder lets
  // Parse find the shared key.
  const std::string base = Replace(testing::BaseManifest, "KEYPATH", dir.Write("id_rsa", "key"));
  Result<Manifest> m = Parse(dir.Write("fr_manifest.yml", change(base)));
  ResetSwitchesForTest();
  if (!m.ok()) return Errorf("Parse refused the manifest: %w", m.error());
  return CheckDeployValues(*m, m->GetVantorInfo());
}

// Each row holds a label for failure output, a thunk that builds, parses and checks one manifest,
// and the message it must produce.
struct Case {
  const char* name;
  std::function<Error()> run;
  std::string error;  // empty: accepted; a text ending in a blank is a prefix
};

// The edit checks that the searched text occurs in the base manifest and reports the text itself.
// A base that has drifted then fails loudly, instead of leaving the row testing an unchanged
// manifest.
std::function<std::string(const std::string&)> swap(const std::string& from, const std::string& to) {
  return [from, to](const std::string& b) {
    EXPECT_NE(b.find(from), std::string::npos) << from;
    return Replace(b, from, to);
  };
}

// This ends in a blank, so the loop compares it as a prefix, and whatever follows it in the
// message is not pinned.
const std::string optRefused = "Incorrect data in manifest: the opt_param field is refused: ";
// There is no trailing blank, so this text must equal the whole message.
const std::string sizeRefused =
    "invalid max_size \"10XB\": the container engine takes a positive number with an optional unit K, M or G";

TEST(CheckDeployValues, NamesWhatTheDeployRefusesOfEachProduct) {
  using testing::DovrelCase;
  using testing::OrvaltCase;
  using testing::PelmarCase;
  using testing::SarnexCase;
  // This is the identity edit: each product's valid manifest goes through unchanged, and those
  // rows must be accepted.
  const auto keep = [](const std::string& b) { return b; };
  const Case cases[] = {
      {"dovrel as given", [&] { return checkProduct<DovrelCase>(keep); }, ""},
      {"pelmar as given", [&] { return checkProduct<PelmarCase>(keep); }, ""},
      {"orvalt as given", [&] { return checkProduct<OrvaltCase>(keep); }, ""},
      {"sarnex as given", [&] { return checkProduct<SarnexCase>(keep); }, ""},
      {"ferrow as given", [&] { return checkFerrow(keep); }, ""},
      // Dovrel's reading leaves its log options to the deployment.
      {"dovrel max_size",
       [] { return checkProduct<DovrelCase>(swap("max_size: \"20M\"", "max_size: \"10XB\"")); }, sizeRefused},
      {"dovrel max_num_files",
       [] { return checkProduct<DovrelCase>(swap("max_num_files: \"3\"", "max_num_files: \"0\"")); },
       "invalid max_num_files \"0\": must be a positive integer"},
      {"dovrel no log options at all",
       [] {
         // Removing the whole container_logging block is still accepted, because the check refuses
         // only log values that are given.
         return checkProduct<DovrelCase>(
             swap("  container_logging:\n    max_size: \"20M\"\n    max_num_files: \"3\"\n", ""));
       },
       ""},
      {"dovrel opt_param",
       [] {
         // Each opt_param row swaps a plain flag for one holding a semicolon, a command
         // substitution, a pipe or an unbalanced quote. All four must fail with the same prefix.
         return checkProduct<DovrelCase>(swap("opt_param: --cap-add=NET_ADMIN", "opt_param: -e A=1;id"));
       },
       optRefused},
      {"pelmar opt_param",
       [] { return checkProduct<PelmarCase>(swap("opt_param: --memory=2g", "opt_param: \"-e A=$(id)\"")); },
       optRefused},
      {"orvalt opt_param",
       [] { return checkProduct<OrvaltCase>(swap("opt_param: --memory=4g", "opt_param: \"-e A=1 | id\"")); },
       optRefused},
      {"sarnex opt_param",
       [] { return checkProduct<SarnexCase>(swap("opt_param: --dns=10.0.0.2", "opt_param: \"-e 'A=1\"")); },
       optRefused},
      // Blanks pass the reading's "required" but name no id.
      {"sarnex blank ids",
       [] { return checkProduct<SarnexCase>(swap("group_id: grp-1", "group_id: \"  \"")); }, BlankIdsMessage},
      {"ferrow blank ids",
       [] {
         // Both ids are blanked at once, and the message is compared by the same rule as every
         // other row.
         return checkFerrow([](const std::string& b) {
           return Replace(Replace(b, "ferrow_config_id: cfg-1", "ferrow_config_id: \" \""), "group_id: grp-1",
                          "group_id: \"  \"");
         });
       },
       BlankIdsMessage},
  };
  // An empty expectation means no error. Otherwise a trailing blank selects a prefix compare and
  // anything else an exact one.
  for (const Case& c : cases) {
    Error err = c.run();
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      continue;
    }
    // ASSERT ends the whole test at the first row that wrongly passes, so the rows after it do not
    // run.
    ASSERT_TRUE(err) << c.name;
    if (c.error.back() == ' ') {
      // rfind starting at 0 can only match at index 0, so it returns 0 exactly when the message
      // begins with the expected text.
      EXPECT_EQ(err.Message().rfind(c.error, 0), 0u) << c.name << ": " << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.error) << c.name;
    }
  }
}

// The reading refuses control characters in the manifest's values; the typed
// password the deploy hands on is checked here, and never shown.
TEST(CheckDeployValues, ChecksThePasswordTheDeployHandsOn) {
  // Both manifests are parsed once. Each check below changes only the Password of a copied Vantor
  // record.
  ScratchDir dir;
  testing::PelmarCase::Reset();
  Result<pelmar::Manifest> pm =
      pelmar::Parse(dir.Write("pelmar_manifest.yml", testing::PelmarCase::Valid(dir)));
  testing::DovrelCase::Reset();
  Result<dovrel::Manifest> dm =
      dovrel::Parse(dir.Write("dovrel_manifest.yml", testing::DovrelCase::Valid(dir)));
  testing::DovrelCase::Reset();
  ASSERT_TRUE(pm.ok()) << pm.error().Message();
  ASSERT_TRUE(dm.ok()) << dm.error().Message();

  lib::Vantor pv = pm->GetVantorInfo();
  // A password with no control characters must pass.
  pv.Password = "cGFzcwp4";
  EXPECT_FALSE(CheckDeployValues(*pm, pv));
  // A newline inside the password makes the Pelmar check fail, and the message names the key in
  // input-config.json.
  pv.Password = "s3cret\nx";
  Error err = CheckDeployValues(*pm, pv);
  ASSERT_TRUE(err);
  EXPECT_EQ(
      err.Message(),
      "failed to create input config JSON: the value for apiServerPassword in input-config.json holds a "
      "line break, which is not allowed");

  lib::Vantor dv = dm->GetVantorInfo();
  // A lone carriage return also counts as a line break for the Dovrel check, whose message names
  // config.properties instead.
  dv.Password = "s3cret\r";
  err = CheckDeployValues(*dm, dv);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "the value for password in config.properties holds a line break, which is not allowed");
  EXPECT_EQ(err.Message().find("s3cret"), std::string::npos);
}

TEST(CheckLogOptions, TakesWhatTheContainerEnginesTake) {
  struct SizeCase {
    const char* size;
    const char* files;
    bool ok;
  };
  // Accepted: both fields empty, K, M or G units in either case, decimals, and units with a B or i
  // suffix or a space before them. Refused: an unknown unit, a zero size, a negative value, a bare
  // unit, trailing text, and for max_num_files any zero spelling, a negative value and non-digits.
  const SizeCase cases[] = {
      {"", "", true},      {"512k", "1", true}, {"10M", "5", true},  {"1.5g", "10", true},
      {"10MB", "", true},  {"2 Gi", "", true},  {"10XB", "", false}, {"0", "", false},
      {"0.0M", "", false}, {"-1M", "", false},  {"M", "", false},    {"10M;id", "", false},
      {"", "0", false},    {"", "00", false},   {"", "-1", false},   {"", "3x", false},
  };
  for (const SizeCase& c : cases) {
    Error err = CheckLogOptions(c.size, c.files);
    // `!err` is true when the pair is accepted. On a mismatch the output names both inputs and the
    // message.
    EXPECT_EQ(!err, c.ok) << "max_size '" << c.size << "' max_num_files '" << c.files
                          << "': " << err.Message();
  }
}

}  // namespace
}  // namespace quarn::manifest
