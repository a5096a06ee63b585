// `quarn ferrow init` and `quarn ferrow edit` through the real program: plain init
// with its scripts, and the editor in a real terminal (tmux).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/quarnBinary.h"
#include "manifest/parse.h"
#include "support/text.h"
#include "support/tmuxServer.h"

namespace quarn::cmd {
namespace {

using namespace std::chrono_literals;
using testsupport::QuarnInstall;
using testsupport::ReadFile;
using testsupport::RunOutcome;
using testsupport::TempDir;

using ::testsupport::Contains;

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

int modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

const char* kManifest = R"(version: "VERSION"
vantor:
  url: https://vantor.example.com
  ferrow_config_id: cfg-1
  admin:
    oauth:
      client_id: cid
      client_secret: s3cret
      token_service_url: https://auth.example.com/token
ferrow_server:
  image_name: registry.example.com/ferrow:25.03
  ssh_login_credentials:
    ssh_user: admin
    ssh_key_path: KEYPATH
    ssh_port: 22
  container_logging:
    max_size: "10M"
    max_num_files: "5"
  hosts:
    - address: 203.0.113.7
      server_role: 0
)";

std::string manifestText(const std::string& version, const std::string& keyPath) {
  std::string text = kManifest;
  text.replace(text.find("VERSION"), 7, version);
  text.replace(text.find("KEYPATH"), 7, keyPath);
  return text;
}

class InitBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!install.Setup()) GTEST_SKIP() << "set QUARN_BIN to the quarn program";
  }
  std::string dir() const { return install.Dir().path(); }
  QuarnInstall install;
};

TEST_F(InitBinaryTest, PlainInitTwiceAndAHandEditedScript) {
  RunOutcome first = install.Run({"ferrow", "init"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string manifest = dir() + "/fr_manifest.yml";
  EXPECT_EQ(modeOf(manifest), 0600);
  EXPECT_TRUE(Contains(ReadFile(manifest), "version: \"4.0.0.1162\"")) << ReadFile(manifest);
  EXPECT_TRUE(Contains(first.err, "• Performance tuning script has been created.")) << first.err;
  EXPECT_TRUE(Contains(first.err, "• Certificates folder has been created.")) << first.err;
  EXPECT_FALSE(Contains(first.err, "-m option")) << first.err;
  EXPECT_TRUE(std::filesystem::is_directory(dir() + "/certs"));
  const std::string perf = dir() + "/scripts/perf_tune.sh";
  const std::string l3 = dir() + "/scripts/enable_l3_vpn.sh";
  EXPECT_TRUE(Contains(ReadFile(perf), "sysctl --system"));
  EXPECT_TRUE(Contains(ReadFile(l3), "iptables -C FORWARD -j ACCEPT"));

  // Both scripts shipped are clean for shellcheck.
  if (system("command -v shellcheck >/dev/null 2>&1") == 0) {
    EXPECT_EQ(system(("shellcheck " + perf + " " + l3).c_str()), 0);
  }

  // The manifest is already there: Error lines, status 0, scripts untouched.
  RunOutcome again = install.Run({"ferrow", "init"});
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(Contains(again.err, "Manifest already present in " + manifest)) << again.err;
  EXPECT_FALSE(Contains(again.err, "Checking required folders")) << again.err;

  // A second folder: the scripts are found up to date.
  TempDir other;
  const std::string target = other.Join("work");
  RunOutcome second = install.Run({"ferrow", "init", target});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(Contains(second.err, "• Performance tuning script is already up to date.")) << second.err;
  EXPECT_TRUE(Contains(second.err, "• Scripts folder already exists — no changes needed.")) << second.err;
  EXPECT_TRUE(Contains(second.err, "e.g quarn deploy -m " + target + "/fr_manifest.yml")) << second.err;
  EXPECT_TRUE(std::filesystem::exists(target + "/fr_manifest.yml"));

  // A script edited by hand and the answer "no": kept, reported as outdated.
  writeFile(perf, "#!/bin/bash\necho mine\n");
  RunOutcome third = install.Run({"ferrow", "init", other.Join("third")}, "no\n");
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_TRUE(Contains(third.out, "The file perf_tune.sh has changed in the new quarn version."))
      << third.out;
  EXPECT_TRUE(Contains(third.err, "perf_tune.sh is outdated.")) << third.err;
  EXPECT_EQ(ReadFile(perf), "#!/bin/bash\necho mine\n");
  RunOutcome fourth = install.Run({"ferrow", "init", other.Join("fourth")}, "y\n");
  ASSERT_EQ(fourth.status, 0) << fourth.err;
  EXPECT_TRUE(Contains(fourth.err, "• Performance tuning script has been updated.")) << fourth.err;
  EXPECT_TRUE(Contains(ReadFile(perf), "sysctl --system"));

  RunOutcome many = install.Run({"ferrow", "init", "a", "b"});
  EXPECT_EQ(many.status, 1);
  EXPECT_TRUE(
      Contains(many.err, "too many variables, expecting a path to initialize manifest. defaults to " + dir()))
      << many.err;

  RunOutcome missing = install.Run({"ferrow", "edit", "-m", other.Join("nothing.yml")});
  EXPECT_EQ(missing.status, 1);
}

// The editor in tmux: keys sent, the screen read back; every wait is for text.
class EditorTmuxTest : public InitBinaryTest {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    InitBinaryTest::SetUp();
  }
  void TearDown() override { kill(); }

  void start(const std::string& args) {
    kill();
    sock = io.Join("tmux" + std::to_string(++runs) + ".sock");  // a fresh server for each run
    const std::string script =
        io.Write("run.sh", "cd " + dir() + "\n./quarn " + args +
                               "\necho QUARN_EXIT=$?\n"
                               "stty -a | tr ' ' '\\n' | grep -x -- '-\\?icanon'\nsleep 60\n");
    ASSERT_EQ(tmux("new-session -d -s t -x 160 -y 45 'bash " + script + "'"), 0);
    running = true;
  }
  void kill() {
    if (running) server().Kill();
    running = false;
  }
  ::quarn::testsupport::TmuxServer server() const { return ::quarn::testsupport::TmuxServer(sock, 200); }
  int tmux(const std::string& args) { return server().Run(args); }
  void keys(const std::string& k) { tmux("send-keys -t t " + k); }
  std::string screen() { return server().Screen(); }
  bool waitFor(const std::string& text) { return server().WaitFor(text, 100); }
  // The run ended with the terminal back in line mode.
  void expectEnded(int status) {
    ASSERT_TRUE(waitFor("QUARN_EXIT=" + std::to_string(status))) << screen();
    ASSERT_TRUE(waitFor("icanon")) << screen();
    EXPECT_FALSE(Contains(screen(), "-icanon")) << screen();
  }

  TempDir io;
  std::string sock;
  int runs = 0;
  bool running = false;
};

TEST_F(EditorTmuxTest, InitWithTheEditor) {
  const std::string manifest = dir() + "/fr_manifest.yml";
  const std::string key = io.Write("id_rsa", "not a key\n");
  // Left at once: nothing written, no scripts, no certs folder.
  start("ferrow init -g");
  ASSERT_TRUE(waitFor("QUARN Manifest Editor (New)")) << screen();
  keys("Escape");
  ASSERT_TRUE(waitFor("No changes made. Exiting without generating a manifest.")) << screen();
  expectEnded(0);
  EXPECT_FALSE(std::filesystem::exists(manifest));
  EXPECT_FALSE(std::filesystem::exists(dir() + "/scripts"));
  EXPECT_FALSE(std::filesystem::exists(dir() + "/certs"));

  start("ferrow init -g");
  ASSERT_TRUE(waitFor("QUARN Manifest Editor (New) - Ferrow Server - fr_manifest.yml")) << screen();
  // url, ferrow_config_id, the auth drop-down, then the three OAuth fields.
  keys("https://vantor.example.com Tab cfg-1 Tab Tab cid Tab s3cret Tab https://auth.example.com/token Tab");
  ASSERT_TRUE(waitFor("image_name:")) << screen();
  keys("registry.example.com/ferrow:25.03");
  keys("C-d");
  ASSERT_TRUE(waitFor("Check warnings:")) << screen();
  // The hosts section: shared SSH user and key (the defaults), then the address.
  keys("C-f");
  ASSERT_TRUE(waitFor("- host [0]:")) << screen();
  keys("admin Tab " + key + " Tab Tab Tab 203.0.113.7");
  keys("C-s");
  ASSERT_TRUE(waitFor("Manifest saved: " + manifest)) << screen();
  expectEnded(0);
  EXPECT_TRUE(Contains(screen(), "Deployment manifest initialized successfully in " + dir())) << screen();
  EXPECT_TRUE(Contains(screen(), "Default preferences applied")) << screen();
  EXPECT_EQ(modeOf(manifest), 0600);
  EXPECT_TRUE(std::filesystem::exists(dir() + "/scripts/perf_tune.sh"));
  EXPECT_TRUE(std::filesystem::is_directory(dir() + "/certs"));
  Result<manifest::Manifest> parsed = manifest::Parse(manifest);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message() << "\n" << ReadFile(manifest);
  EXPECT_EQ(parsed->Vantor.URL, "https://vantor.example.com");
  ASSERT_TRUE(parsed->FerrowServer.Hosts.has_value());
  ASSERT_EQ(parsed->FerrowServer.Hosts->size(), 1u);
  EXPECT_EQ((*parsed->FerrowServer.Hosts)[0].Address, "203.0.113.7");
}

TEST_F(EditorTmuxTest, EditCancelSaveUpgradeHostsAndPreferences) {
  const std::string manifest = dir() + "/fr_manifest.yml";
  const std::string key = io.Write("id_rsa", "not a key\n");
  writeFile(manifest, manifestText("4.0.0.1162", key));
  const std::string original = ReadFile(manifest);

  // Esc without a change: the cancel text, the file untouched.
  start("ferrow edit");
  ASSERT_TRUE(waitFor("QUARN Manifest Editor (Edit)")) << screen();
  keys("Escape");
  ASSERT_TRUE(waitFor("No changes made. Exiting without updating the manifest.")) << screen();
  expectEnded(0);
  EXPECT_FALSE(Contains(screen(), "Manifest updated successfully"));
  EXPECT_EQ(ReadFile(manifest), original);

  // Preferences page: a box toggled, left without saving; then hosts added and
  // removed, and a new address saved with a backup.
  start("ferrow edit -m " + manifest);
  ASSERT_TRUE(waitFor("QUARN Manifest Editor (Edit)")) << screen();
  keys("C-p");
  ASSERT_TRUE(waitFor("Global Preferences")) << screen();
  keys("Space Escape");
  ASSERT_TRUE(waitFor("Exit without saving? Enter=OK")) << screen();
  keys("Enter");
  ASSERT_TRUE(waitFor("Ctrl+P:preferences")) << screen();
  EXPECT_FALSE(std::filesystem::exists(dir() + "/.preferences.yml"));
  keys("C-f C-f");
  ASSERT_TRUE(waitFor("- host [0]:")) << screen();
  keys("Up Enter");  // Up from the first field wraps to the last button: Add Host
  ASSERT_TRUE(waitFor("- host [1]:")) << screen();
  ASSERT_TRUE(waitFor("[ - Remove Host 1 ]")) << screen();
  keys("Up Up Enter");  // Add Host, then Remove Host 1
  for (int i = 0; i < 50 && Contains(screen(), "- host [1]:"); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(Contains(screen(), "- host [1]:")) << screen();
  keys("C-s");
  ASSERT_TRUE(waitFor("Manifest updated successfully")) << screen();
  expectEnded(0);
  ASSERT_TRUE(Contains(screen(), "Manifest backed up: " + manifest + ".bak_")) << screen();
  EXPECT_EQ(modeOf(manifest), 0640);  // written 0644: the group's bits stay, the world's go
  Result<manifest::Manifest> parsed = manifest::Parse(manifest);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message() << "\n" << ReadFile(manifest);
  EXPECT_FALSE(Contains(ReadFile(manifest), "Automatically upgraded")) << ReadFile(manifest);

  // An old manifest: the upgrade notice, and the save carries the header.
  writeFile(manifest, manifestText("3.9.0.1", key));
  start("ferrow edit");
  ASSERT_TRUE(waitFor("Manifest upgraded from older version.")) << screen();
  keys("C-s");
  ASSERT_TRUE(waitFor("Manifest updated successfully")) << screen();
  expectEnded(0);
  const std::string upgraded = ReadFile(manifest);
  EXPECT_EQ(
      upgraded.rfind("# Automatically upgraded manifest file from version 3.9.0.1 to version 4.0.0.1162\n"
                     "# Backup stored at: " +
                         manifest + ".bak_",
                     0),
      0u)
      << upgraded;
  EXPECT_TRUE(manifest::Parse(manifest).ok());

  // An edit left through the exit dialog's OK.
  start("ferrow edit");
  ASSERT_TRUE(waitFor("QUARN Manifest Editor (Edit)")) << screen();
  keys("x Escape");
  ASSERT_TRUE(waitFor("Exit without saving?")) << screen();
  std::this_thread::sleep_for(300ms);  // the dialog moves its focus to Cancel 50 ms after it opened
  keys("BTab Enter");                  // back to OK (Cancel is focused once the dialog is up)
  ASSERT_TRUE(waitFor("Manifest update cancelled. Changes made were not saved.")) << screen();
  expectEnded(0);
  EXPECT_EQ(ReadFile(manifest), upgraded);
}

}  // namespace
}  // namespace quarn::cmd
