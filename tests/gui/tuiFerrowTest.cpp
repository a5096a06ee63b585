/*
 * Exercises the ferrow container handler through a form session, mostly as a round trip: a
 * manifest is loaded into FormData, the forms are started from it, values are read from them or
 * typed into them, Prepared() turns the session back into FormData, GenerateManifest writes it and
 * Load reads it again for comparison. Other tests check the list of sections the switches leave
 * out of a save, the dry-run warnings ValidateManifest returns for generated files, and the
 * handler's fixed answers from the registry. Each TEST_F gets a new fixture, but within one test
 * Start may be called several times on the same fixture, and typed values persist until the next
 * Start.
 */
#include "gui/tuiFerrow.h"

#include <gtest/gtest.h>

#include <functional>

#include <filesystem>

#include "constants/constants.h"
#include "gui/formSession.h"
#include "gui/tuiRegistry.h"
#include "support/fileIo.h"
#include "support/tempDir.h"

namespace quarn::gui {
namespace {

using K = Key::Kind;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using formtest::Fixture;

class FerrowSession : public ::testing::Test, public formtest::FormSession {
 protected:
  // GetHandler returns null for an unknown name (see the registry test below), so this dereference
  // needs "ferrow" to be registered before any FerrowSession test is built.
  FerrowSession() : FormSession(*GetHandler("ferrow"), "ferrow") {}
};

TEST_F(FerrowSession, EditedManifestRoundTripsThroughTheForms) {
  Result<FormData> loaded = Load(Fixture("fr_manifest_edit.yml"));
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->Hidden.Engine, "ansible");
  EXPECT_EQ(loaded->Version, constants::ProgramVersion);
  EXPECT_TRUE(loaded->OutboundProxyEnabled && loaded->UniqueIPEnabled && loaded->L3VpnEnabled);
  EXPECT_FALSE(loaded->GlobalBaseDirForHosts);
  EXPECT_FALSE(loaded->SSHGlobalCreds);
  EXPECT_TRUE(loaded->Permissions.Docker.NoSudo);

  // The same loaded data goes round twice, once with comments hidden and once shown, so the
  // written file must read back identically in both layouts.
  for (bool comments : {false, true}) {
    FormData live = *loaded;
    live.ShowComments = comments;
    live.LabelEnabled = true;
    live.EnableNonSudoOperations = true;
    live.OptParamEnabled = comments;  // opt_param survives whether or not the form shows it
    Start(live);
    EXPECT_EQ(Shown(*container_, "ssh_host_key_check:"), "0 - Disabled");
    EXPECT_EQ(Shown(*container_, "perf_tune:"), "0 - Disabled");
    EXPECT_EQ(Shown(*container_, "enable_l3_vpn:"), "1 - Enabled");
    EXPECT_EQ(Shown(*hosts_, "  server_role:"), "2 - cascade backend");
    // Prepared() returns a new FormData built from the session, so the file reflects what the
    // forms hold rather than the hand-edited `live` copy.
    FormData prepared = Prepared();
    // Given a directory, GenerateManifest writes the handler's default file name inside it and
    // returns that path; the next line checks that dir_ gives dir_/fr_manifest.yml.
    Result<std::string> written = handler_.GenerateManifest(prepared, dir_.path(), {});
    ASSERT_TRUE(written.ok()) << written.error().Message();
    EXPECT_EQ(*written, dir_ / "fr_manifest.yml");
    Result<FormData> again = Load(*written);
    ASSERT_TRUE(again.ok()) << again.error().Message() << "\n" << ReadFile(*written);
    // Comparing the serialised data against the first load means neither the display flags set on
    // `live` nor the form pass may change anything that reading the file back produces.
    EXPECT_EQ(SerializeFormData(*again), SerializeFormData(*loaded)) << ReadFile(*written);
  }
}

TEST_F(FerrowSession, TypedValuesReachTheManifestAndHostileOnesReadBack) {
  FormData fresh;
  fresh.Container.SSHCreds.SSHPort = "22";
  fresh.Container.ContainerLogging = {"10M", "5"};
  fresh.Container.SSHHostKeyCheck = "1";
  // Starting from empty data fills the empty perf_tune drop-down with "1", the same default the
  // normalisation cases below expect for "".
  Start(fresh);
  EXPECT_EQ(data_.Container.Ferrow.PerfTune, "1");
  // Each value would change meaning or fail to parse if written bare into YAML: a key separator, a
  // comment start, a boolean, leading space, quotes, non-ASCII, a flow list, a null and a list
  // dash.
  const std::vector<std::string> hostile = {"a: b",  "#x",  "true", " lead", "it's \"q\"",
                                            "ünï ✓", "[x]", "null", "-"};
  std::string url;
  for (const std::string& h : hostile) url += h;
  std::vector<Key> keys;
  // The URL is typed one decoded character at a time, so each multi-byte character reaches the
  // input field as one key.
  for (char32_t r : DecodeUtf8(url)) keys.push_back(Key::Char(r));
  Type(vantor_, "url:", keys);
  EXPECT_EQ(data_.Vantor.URL, url);
  // The URL typed above stays in the session, so every round's file must also carry it back
  // unchanged.
  for (size_t i = 0; i < hostile.size(); ++i) {
    FormData d = Prepared();
    d.Container.ImageName = hostile[i];
    d.Vantor.Ferrow.GroupID = hostile[i];
    d.CaCertFiles = hostile[i];
    d.Container.HostEntries = {{hostile[i], hostile[i]}};
    // The written host's address and password come from slots_[0], so the hostile value is set on
    // the slot; the second Prepared() call below is what picks it up.
    slots_[0].address = hostile[i];
    slots_[0].sshPassword = hostile[i];
    // `p` is a separate copy from `d`, so the direct field edits are made again on it; `d` keeps
    // the expected host entries for the check below.
    FormData p = Prepared();
    p.Container.ImageName = hostile[i];
    p.Vantor.Ferrow.GroupID = hostile[i];
    p.CaCertFiles = hostile[i];
    p.Container.HostEntries = d.Container.HostEntries;
    Result<std::string> written = handler_.GenerateManifest(p, dir_ / "h.yml", {});
    ASSERT_TRUE(written.ok());
    Result<FormData> back = Load(*written);
    ASSERT_TRUE(back.ok()) << hostile[i] << "\n" << ReadFile(*written);
    EXPECT_EQ(back->Container.ImageName, hostile[i]);
    EXPECT_EQ(back->Vantor.Ferrow.GroupID, hostile[i]);
    EXPECT_EQ(back->Vantor.URL, url);
    EXPECT_EQ(back->CaCertFiles, hostile[i]);
    EXPECT_EQ(back->Container.HostEntries, d.Container.HostEntries);
    ASSERT_EQ(back->Container.Hosts.size(), 1u);
    EXPECT_EQ(back->Container.Hosts[0].Address, hostile[i]);
    EXPECT_EQ(back->Container.Hosts[0].HostInfo.SSHPassword, hostile[i]);
    // No role was ever set for the one host, yet it reads back as "0".
    EXPECT_EQ(back->Container.Hosts[0].ServerRole, "0");
  }
}

TEST_F(FerrowSession, AuthenticationMethodChoice) {
  FormData basicOnly;
  basicOnly.Vantor.Admin.BasicAuth.Username = "admin";
  // With only a basic-auth user name in the data, the session chooses "basic" and shows only the
  // basic fields.
  Start(basicOnly);
  EXPECT_EQ(ctx_.AuthMethod, "basic");
  EXPECT_EQ(Shown(*vantor_, "  auth_method:"), "basic_auth (Legacy)");
  EXPECT_GE(vantor_->FocusableIndexOf("    username:"), 0);
  EXPECT_EQ(vantor_->FocusableIndexOf("    client_id:"), -1);

  // Switching to OAuth rebuilds the form; typed values survive switching back and forth.
  Type(vantor_, "  auth_method:", {Key::Of(K::Enter), Key::Of(K::Up), Key::Of(K::Enter)});
  EXPECT_EQ(ctx_.AuthMethod, "oauth");
  EXPECT_EQ(vantor_->FocusedItemIndex().first, vantor_->FocusableIndexOf("  auth_method:"));
  EXPECT_EQ(Labels(*vantor_),
            (std::vector<std::string>{"url:", "ferrow_config_id:", "admin:", "  auth_method:", "  oauth:",
                                      "    client_id:", "    client_secret:", "    token_service_url:"}));
  auto* secret = dynamic_cast<InputField*>(vantor_->ItemAt(vantor_->FocusableIndexOf("    client_secret:")));
  EXPECT_EQ(secret->MaskCharacter(), U'*');
  Type(vantor_, "    client_id:", {Key::Char('c')});
  Type(vantor_, "  auth_method:", {Key::Of(K::Enter), Key::Of(K::Down), Key::Of(K::Enter)});
  // A round trip back to basic and then to OAuth again; both typed values must survive in data_
  // even though each rebuild shows only one method's fields.
  Type(vantor_, "  auth_method:", {Key::Of(K::Enter), Key::Of(K::Up), Key::Of(K::Enter)});
  EXPECT_EQ(data_.Vantor.Admin.OAuth.ClientID, "c");
  EXPECT_EQ(data_.Vantor.Admin.BasicAuth.Username, "admin");
  // Switching is lossless inside the session but not on save: Prepared() clears the user name of
  // the method that was not chosen.
  FormData p = Prepared();
  EXPECT_EQ(p.AuthMethod, "oauth");
  EXPECT_EQ(p.Vantor.Admin.BasicAuth.Username, "");

  // Both set: OAuth wins, and saving drops the user name.
  WriteFile(dir_ / "both.yml",
            "version: \"4.0.0.1162\"\nvantor:\n  admin:\n    oauth:\n      client_id: x\n    basic_auth:\n"
            "      username: u\nferrow_server:\n  hosts: []\n");
  Result<FormData> both = Load(dir_ / "both.yml");
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->AuthMethod, "oauth");
  Start(*both);
  EXPECT_EQ(ctx_.AuthMethod, "oauth");
  ASSERT_TRUE(handler_.GenerateManifest(Prepared(), dir_ / "both.yml", {}).ok());
  EXPECT_EQ(ReadFile(dir_ / "both.yml").find("username"), std::string::npos);

  // A legacy admin.username is read as basic authentication and saved as basic_auth.username.
  WriteFile(dir_ / "legacy.yml",
            "version: \"3.1\"\nvantor:\n  admin:\n    username: old\nferrow_server:\n  hosts: []\n");
  Result<FormData> legacy = Load(dir_ / "legacy.yml");
  ASSERT_TRUE(legacy.ok()) << legacy.error().Message();
  EXPECT_EQ(legacy->AuthMethod, "basic");
  Start(*legacy);
  // The last argument carries the version the file was read with; with "3.1" the saved file must
  // start with the upgrade note, which rfind(..., 0) == 0 checks as a prefix.
  ASSERT_TRUE(handler_.GenerateManifest(Prepared(), dir_ / "legacy.yml", {"3.1"}).ok());
  Result<FormData> saved = Load(dir_ / "legacy.yml");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->Vantor.Admin.BasicAuth.Username, "old");
  EXPECT_EQ(ReadFile(dir_ / "legacy.yml")
                .rfind("# Automatically upgraded manifest file from version 3.1 to version", 0),
            0u);

  // A control character in the legacy name is refused like one in any other value.
  WriteFile(
      dir_ / "legacy.yml",
      "version: \"3.1\"\nvantor:\n  admin:\n    username: \"old\\e[2J\"\nferrow_server:\n  hosts: []\n");
  // Inside a YAML double-quoted string "\e" decodes to the escape character, so the loaded legacy
  // name holds a control character and the whole load must fail.
  Result<FormData> escaped = Load(dir_ / "legacy.yml");
  ASSERT_FALSE(escaped.ok());
  EXPECT_EQ(escaped.error().Message(),
            "failed to parse ferrow manifest: line 4: the value of \"vantor.admin.username\" holds a control "
            "character; only a tab is allowed");
}

TEST_F(FerrowSession, SwitchesDropValuesAndNormaliseDropDowns) {
  Result<FormData> loaded = Load(Fixture("fr_manifest_edit.yml"));
  ASSERT_TRUE(loaded.ok());
  FormData d = *loaded;
  d.UniqueIPEnabled = false;
  d.GlobalBaseDirForHosts = true;
  d.L3VpnEnabled = false;
  d.OutboundProxyEnabled = false;
  // With unique IPs off and a global base dir on, the per-host subnet and base dir fields leave
  // the hosts form, and a save must drop their values too.
  Start(d);
  EXPECT_EQ(hosts_->FocusableIndexOf("  subnet_range:"), -1);
  EXPECT_EQ(hosts_->FocusableIndexOf("  host_base_dir:"), -1);
  EXPECT_GE(hosts_->FocusableIndexOf("global_base_dir:"), 0);
  ASSERT_TRUE(handler_.GenerateManifest(Prepared(), dir_ / "s.yml", {}).ok());
  Result<FormData> back = Load(dir_ / "s.yml");
  ASSERT_TRUE(back.ok());
  for (const HostFormData& h : back->Container.Hosts) {
    EXPECT_EQ(h.SubnetRange, "");
    EXPECT_EQ(h.HostBaseDir, "");
  }
  EXPECT_EQ(back->Vantor.Ferrow.OutboundProxy, ProxyFormData{});
  EXPECT_EQ(back->Container.Ferrow.OptParam, "--cap-add=SYS_RESOURCE -e A=1");
  EXPECT_EQ(back->Hidden.Engine, "ansible");
  // A port-only host_info keeps its whole block.
  ASSERT_EQ(back->Container.Hosts.size(), 2u);
  // Host 1 keeps a host_info with only the port set, compared whole here.
  EXPECT_EQ(back->Container.Hosts[1].HostInfo, (HostInfoFormData{"", "", "", "22"}));

  struct Case {
    std::string role, perf, l3;
    std::string roleShown, perfAfter, l3After;
  };
  // Empty and out-of-range drop-down values are both normalised: role "5", perf "7" and l3 "2"
  // show and store the same defaults as empty ones, while valid values "1", "0", "1" are kept.
  for (const Case& c : std::vector<Case>{{"", "", "", "0 - basic", "1", "0"},
                                         {"5", "7", "2", "0 - basic", "1", "0"},
                                         {"1", "0", "1", "1 - cascade frontend", "0", "1"}}) {
    FormData n;
    n.L3VpnEnabled = true;
    HostFormData host;
    host.Address = "h";
    host.ServerRole = c.role;
    n.Container.Hosts = {host};
    n.Container.Ferrow.PerfTune = c.perf;
    n.Container.Ferrow.EnableL3VPN = c.l3;
    Start(n);
    EXPECT_EQ(Shown(*hosts_, "  server_role:"), c.roleShown);
    // The slot stores only the leading digit of the shown entry, for example "0" from "0 - basic".
    EXPECT_EQ(slots_[0].serverRole, c.roleShown.substr(0, 1));
    EXPECT_EQ(data_.Container.Ferrow.PerfTune, c.perfAfter);
    EXPECT_EQ(data_.Container.Ferrow.EnableL3VPN, c.l3After);
  }
}

// What the switches leave out of a save of every value the session holds.
TEST_F(FerrowSession, LeftOutOnSaveNamesEveryValueTheSwitchesDrop) {
  Result<FormData> loaded = Load(Fixture("fr_manifest_edit.yml"));
  ASSERT_TRUE(loaded.ok());
  struct Case {
    const char* name;
    std::function<void(FormData&)> change;
    std::vector<std::string> left;
  };
  // keepAll turns on every switch that writes a section, so anything still listed by a case comes
  // from that case's own change.
  auto keepAll = [](FormData& d) {
    d.SSHGlobalCreds = false;
    d.OutboundProxyEnabled = d.L3VpnEnabled = d.UniqueIPEnabled = d.EnableNonSudoOperations = true;
    d.GlobalBaseDirForHosts = false;
  };
  // Each case starts from the fixture with OAuth chosen; the expected names are compared as a
  // whole list, in order, and host-level entries carry the count of hosts affected.
  const std::vector<Case> cases = {
      {"every value written", keepAll, {}},
      {"the default preferences",
       [](FormData& d) {
         d.SSHGlobalCreds = d.GlobalBaseDirForHosts = true;
         d.OutboundProxyEnabled = d.L3VpnEnabled = d.UniqueIPEnabled = d.EnableNonSudoOperations = false;
         d.LabelEnabled = d.OptParamEnabled = d.ShowComments = false;
       },
       {"outbound_proxy", "enable_l3_vpn", "host_info of 2 hosts", "subnet_range of 1 host",
        "host_base_dir of 1 host", "permissions"}},
      {"shared login kept beside the hosts' own",
       [&](FormData& d) {
         keepAll(d);
         d.SSHGlobalCreds = d.HostInfoWithSharedCreds = true;
       },
       {}},
      {"shared login off while the file has one",
       [&](FormData& d) {
         keepAll(d);
         d.Container.SSHCreds = {"u", "", "22"};
       },
       {"ssh_login_credentials"}},
      {"the default port alone is nothing",
       [&](FormData& d) {
         // A shared login holding only the default port "22" is not reported as left out, unlike
         // one with a user name.
         keepAll(d);
         d.Container.SSHCreds = {"", "", "22"};
       },
       {}},
      {"basic authentication chosen",
       [&](FormData& d) {
         keepAll(d);
         d.AuthMethod = "basic";
         d.Vantor.Admin.BasicAuth.Username = "admin";
       },
       {"admin.oauth"}},
      {"both methods, OAuth chosen",
       [&](FormData& d) {
         keepAll(d);
         d.Vantor.Admin.BasicAuth.Username = "admin";
       },
       {"admin.basic_auth.username"}},
      {"permissions all off are nothing",
       [](FormData& d) {
         d.SSHGlobalCreds = false;
         d.OutboundProxyEnabled = d.L3VpnEnabled = d.UniqueIPEnabled = true;
         d.EnableNonSudoOperations = false;
         d.Permissions = PermissionsFormData{};
       },
       {}},
  };
  for (const Case& c : cases) {
    FormData d = *loaded;
    d.AuthMethod = "oauth";
    c.change(d);
    EXPECT_EQ(handler_.LeftOutOnSave(d), c.left) << c.name;
  }
  // A manifest written with the hosts' host_info beside the shared login reads back with both.
  FormData both = *loaded;
  keepAll(both);
  both.Container.SSHCreds = {"admin", "/keys/id", "22"};
  both.SSHGlobalCreds = both.HostInfoWithSharedCreds = true;
  ASSERT_TRUE(handler_.GenerateManifest(both, dir_ / "both.yml", {}).ok());
  Result<FormData> back = Load(dir_ / "both.yml");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Container.SSHCreds, (SSHCredsFormData{"admin", "/keys/id", "22"}));
  EXPECT_EQ(back->Container.Hosts, loaded->Container.Hosts);
}

TEST_F(FerrowSession, DryRunWarnings) {
  struct Case {
    const char* name;
    std::function<void(FormData&)> edit;
    std::vector<std::string> want;
  };
  auto good = [](FormData& d) {
    d.Vantor.URL = "https://v";
    d.Vantor.Ferrow.FerrowConfigID = "c";
    d.Vantor.Admin.OAuth = {"id", "secret", "https://t"};
    d.Container.ImageName = "img";
    // A baseline that draws no warning: URL, config id, a complete OAuth triple, an image and one
    // host with role, user and key.
    d.Container.Hosts = {HostFormData{"10.0.0.1", "0", "", "", "", {"u", "k", "", ""}, ""}};
  };
  // Each case writes its manifest into its own temporary directory and validates the written file,
  // so every expected list describes a generated file rather than the data itself.
  const std::vector<Case> cases = {
      {"complete", good, {}},
      {"empty form",
       [](FormData&) {},
       {"vantor.url is empty",
        "Both vantor.group_id and vantor.ferrow_config_id are empty - at least one is required",
        "No authentication configured - provide oauth client_id or basic_auth username",
        "ferrow_server.image_name is empty", "hosts[0]: address is empty", "hosts[0]: server_role is empty",
        "hosts[0]: Please provide SSH credentials (ssh_user and ssh_key_path or ssh_password)"}},
      {"secret and token missing",
       [&](FormData& d) {
         good(d);
         d.Vantor.Admin.OAuth = {"id", "", ""};
       },
       {"oauth client_secret is required when client_id is provided"}},
      {"token missing",
       [&](FormData& d) {
         good(d);
         d.Vantor.Admin.OAuth.TokenServiceURL.clear();
       },
       {"oauth token_service_url is required when client_id is provided"}},
      {"proxy without host",
       [&](FormData& d) {
         good(d);
         d.OutboundProxyEnabled = true;
         d.Vantor.Ferrow.OutboundProxy.ProxyPort = "80";
       },
       {"vantor.outbound_proxy.proxy_host is required when proxy_port or proxy_user is provided"}},
      {"shared user without key; host without host_info draws nothing",
       [&](FormData& d) {
         good(d);
         d.SSHGlobalCreds = true;
         d.Container.SSHCreds.SSHUser = "u";
       },
       {"Please provide ssh_key_path in ssh_login_credentials"}},
      {"host credentials",
       [&](FormData& d) {
         good(d);
         d.Container.Hosts = {HostFormData{"a", "0", "", "", "", {"", "k", "", ""}, ""},
                              HostFormData{"b", "0", "", "", "", {"u", "", "", ""}, ""}};
       },
       {"hosts[0]: ssh_user is missing in host_info",
        "hosts[1]: Please provide ssh_key_path or ssh_password in host_info"}},
  };
  for (const Case& c : cases) {
    FormData d;
    c.edit(d);
    // AuthMethod is forced after the edit, so every case's authentication is judged as OAuth.
    d.AuthMethod = "oauth";
    TempDir run("quarn-dryrun");
    Result<std::string> written = handler_.GenerateManifest(d, run.path(), {});
    ASSERT_TRUE(written.ok()) << c.name;
    EXPECT_EQ(handler_.ValidateManifest(*written), c.want) << c.name << "\n" << ReadFile(*written);
  }
  // A missing file and unparsable YAML are each reported as a single warning with a fixed prefix,
  // not as a failed result.
  std::vector<std::string> unreadable = handler_.ValidateManifest(dir_ / "absent.yml");
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].rfind("Failed to read manifest for validation: ", 0), 0u);
  WriteFile(dir_ / "bad.yml", "vantor: [\n");
  std::vector<std::string> bad = handler_.ValidateManifest(dir_ / "bad.yml");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].rfind("Failed to parse manifest for validation: ", 0), 0u);
}

TEST(FerrowHandlerTest, FixedAnswersAndRegistry) {
  const ContainerHandler* h = GetHandler("ferrow");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->ContainerKey(), "ferrow_server");
  EXPECT_EQ(h->Label(), "Ferrow Server");
  EXPECT_EQ(h->DefaultManifestFilename(), "fr_manifest.yml");
  EXPECT_EQ(h->SectionOrder(), (std::vector<std::string>{"vantor", "ferrow_server", "hosts", "additional"}));
  EXPECT_TRUE(h->HasVantorSection() && h->HasHostEntries());
  // The handler reports 0 from MaxHosts.
  EXPECT_EQ(h->MaxHosts(), 0);
  EXPECT_FALSE(h->TemplateStr().empty());
  EXPECT_EQ(GetHandler("unknown"), nullptr);
  // LoadManifest takes manifest text rather than a path; a scalar where the host list belongs
  // fails with the ferrow parse prefix.
  Result<FormData> bad = h->LoadManifest("ferrow_server:\n  hosts: 5\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("failed to parse ferrow manifest: ", 0), 0u);
}

}  // namespace
}  // namespace quarn::gui
