// The editor through the real program in a real terminal (tmux, with
// TERM=xterm-256color inside it): keys whose sequences that terminal description
// lacks, Alt with a key, the cursor, Esc on an open list, the preferences page,
// the check key and the save (with what the deploy refuses).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gui/screen.h"
#include "manifest/parse.h"
#include "support/fileIo.h"
#include "support/runCommand.h"
#include "support/tempDir.h"
#include "support/tmuxServer.h"

namespace quarn::gui {
namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TmuxServer;
using testsupport::WriteFile;

// The quarn program: QUARN_BIN, else the one built beside this test program.
std::string QuarnProgram() {
  if (const char* env = std::getenv("QUARN_BIN"); env && *env) return env;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  std::filesystem::path bin = self.parent_path() / "quarn";
  return std::filesystem::exists(bin, ec) ? bin.string() : "";
}

class EditorUnderTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    const std::string bin = QuarnProgram();
    if (bin.empty()) GTEST_SKIP() << "set QUARN_BIN to the quarn program";
    std::filesystem::copy_file(bin, install_ / "quarn");
    std::filesystem::permissions(install_ / "quarn", std::filesystem::perms::owner_all);
    std::filesystem::create_directory(install_ / "logs");
  }
  void TearDown() override { Stop(); }

  // Runs quarn with `args` in a fresh tmux server; after it ends, the pane shows
  // its exit status and whatever input was left unread ("LEFT=[...]").
  void Start(const std::string& args) {
    Stop();
    sock_ = io_ / ("tmux" + std::to_string(++runs_) + ".sock");
    const std::string script = io_ / "run.sh";
    WriteFile(script, "cd " + install_.path() + "\nexport TERM=xterm-256color\n./quarn " + args +
                          "\necho QUARN_EXIT=$?\nstty -icanon -echo min 0 time 3\n"
                          "left=$(dd bs=256 count=1 2>/dev/null | od -An -c | tr -d ' \\n')\n"
                          "stty sane\necho \"LEFT=[$left]\"\nsleep 60\n");
    ASSERT_EQ(Server().Run("new-session -d -s t -x 150 -y 45 'bash " + script + "'"), 0);
    running_ = true;
  }
  void Stop() {
    if (running_) Server().Kill();
    running_ = false;
  }
  TmuxServer Server() const { return TmuxServer(sock_, 100); }
  void Keys(const std::string& keys) { Server().Run("send-keys -t t " + keys); }
  bool WaitFor(const std::string& text) { return Server().WaitFor(text, 100); }
  std::string Screen() { return Server().Screen(); }
  // The visible rows of the pane.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    std::string all = testsupport::RunTestCommand("tmux -S " + sock_ + " capture-pane -p -t t");
    size_t start = 0;
    while (start <= all.size()) {
      size_t nl = all.find('\n', start);
      if (nl == std::string::npos) break;
      rows.push_back(all.substr(start, nl - start));
      start = nl + 1;
    }
    return rows;
  }
  // The cell where `needle` starts on the visible pane, or (-1, -1).
  std::pair<int, int> Find(const std::string& needle) {
    std::vector<std::string> rows = Rows();
    for (size_t y = 0; y < rows.size(); ++y) {
      size_t at = rows[y].find(needle);
      if (at != std::string::npos)
        return {static_cast<int>(DecodeUtf8(rows[y].substr(0, at)).size()), static_cast<int>(y)};
    }
    return {-1, -1};
  }
  std::pair<int, int> Cursor() {
    std::string out =
        testsupport::RunTestCommand("tmux -S " + sock_ + " display -p -t t '#{cursor_x},#{cursor_y}'");
    int x = -1, y = -1;
    if (std::sscanf(out.c_str(), "%d,%d", &x, &y) != 2) return {-1, -1};
    return {x, y};
  }
  // Waits for the cursor to reach `want`; the place it was last seen.
  std::pair<int, int> CursorAt(std::pair<int, int> want) {
    std::pair<int, int> got = Cursor();
    for (int i = 0; i < 50 && got != want; ++i) {
      std::this_thread::sleep_for(50ms);
      got = Cursor();
    }
    return got;
  }
  void ExpectEnded(int status) {
    ASSERT_TRUE(WaitFor("QUARN_EXIT=" + std::to_string(status))) << Screen();
    ASSERT_TRUE(WaitFor("LEFT=[")) << Screen();
    EXPECT_TRUE(WaitFor("LEFT=[]")) << "input left for the shell:\n" << Screen();
  }

  TempDir install_;
  TempDir io_;
  std::string sock_;
  int runs_ = 0;
  bool running_ = false;
};

// Home, End, Delete, Page Up/Down and Alt+b never end the editor, and nothing of
// their sequences is left for the shell; a lone Esc still does.
TEST_F(EditorUnderTmux, OnlyALoneEscIsEsc) {
  Start("ferrow init -g");
  ASSERT_TRUE(WaitFor("QUARN Manifest Editor (New)")) << Screen();
  Keys("Home End DC PPage NPage M-b");
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(Server().Shows("No changes made")) << Screen();
  EXPECT_FALSE(Server().Shows("Exit without saving?")) << Screen();
  Keys("Escape");
  ASSERT_TRUE(WaitFor("No changes made. Exiting without generating a manifest.")) << Screen();
  ExpectEnded(0);
}

// Sequences a terminal sends that are no keys of the editor, each sent in one
// piece with the text typed after it: only the typed text reaches the field. The
// SS3 Left still moves the cursor, and a lone Esc afterwards is still Esc.
TEST_F(EditorUnderTmux, SequencesNeverReachAField) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"OSC ended by BEL", "\x1b]0;x\x07"},
      {"OSC ended by ST", "\x1b]2;title\x1b\\"},
      {"DCS", "\x1bPq\x1b\\"},
      {"SS2", "\x1bNx"},
      {"SS3", "\x1bOx"},
      {"X10 mouse", "\x1b[M !!"},
      {"SGR mouse", "\x1b[<0;1;1M"},
      {"CSI with many parameters", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20m"},
      {"SS3 Left", "\x1bOD"},
  };
  Start("ferrow init -g");
  ASSERT_TRUE(WaitFor("QUARN Manifest Editor (New)")) << Screen();
  const auto [x, y] = Cursor();  // the start of the first field
  ASSERT_GE(y, 0);
  std::string want;
  for (const Case& c : cases) {
    const std::string word = "w" + std::to_string(want.size() / 2);
    std::string hex;
    for (unsigned char b : c.bytes + word) {
      char two[4];
      std::snprintf(two, sizeof two, "%02x", b);
      hex += std::string(" ") + two;
    }
    Server().Run("send-keys -t t -H" + hex);
    want = c.bytes == "\x1bOD" ? want.substr(0, want.size() - 1) + word + want.back() : want + word;
    ASSERT_TRUE(WaitFor(want)) << c.name << "\n" << Screen();
    std::string field = EncodeUtf8(DecodeUtf8(Rows().at(y)).substr(x));  // up to the border
    field.erase(field.find_last_not_of(" \u2502") + 1);
    EXPECT_EQ(field, want) << c.name;
  }
  Keys("Escape");
  ASSERT_TRUE(WaitFor("Exit without saving?")) << Screen();
  Keys("C-c");
  ASSERT_TRUE(WaitFor("Manifest generation cancelled.")) << Screen();
  ExpectEnded(0);
}

// The cursor stands where typing goes; Esc on an open list closes the list.
TEST_F(EditorUnderTmux, CursorAndAnOpenList) {
  Start("ferrow init -g");
  ASSERT_TRUE(WaitFor("QUARN Manifest Editor (New)")) << Screen();
  Keys("abc");
  ASSERT_TRUE(WaitFor("abc")) << Screen();
  const auto [x, y] = Find("abc");
  ASSERT_GE(x, 0);
  EXPECT_EQ(CursorAt({x + 3, y}), std::make_pair(x + 3, y));
  Keys("Home");
  EXPECT_EQ(CursorAt({x, y}), std::make_pair(x, y));
  Keys("End");
  EXPECT_EQ(CursorAt({x + 3, y}), std::make_pair(x + 3, y));
  Keys("Left Left Z");
  ASSERT_TRUE(WaitFor("aZbc")) << Screen();
  EXPECT_EQ(CursorAt({x + 2, y}), std::make_pair(x + 2, y));
  Keys("Tab");  // ferrow_config_id, empty: the cursor at its start
  EXPECT_EQ(CursorAt({x, y + 1}), std::make_pair(x, y + 1));

  Keys("Tab Enter");  // the authentication list, opened
  ASSERT_TRUE(WaitFor("basic_auth (Legacy)")) << Screen();
  Keys("Escape");
  for (int i = 0; i < 20 && Server().Shows("basic_auth (Legacy)"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(Server().Shows("basic_auth (Legacy)")) << Screen();
  EXPECT_FALSE(Server().Shows("Exit without saving?")) << Screen();
  Keys("Escape");  // the list closed: Esc is the editor's (an edit was made)
  ASSERT_TRUE(WaitFor("Exit without saving?")) << Screen();
  Keys("C-c");
  ASSERT_TRUE(WaitFor("Manifest generation cancelled.")) << Screen();
  ExpectEnded(0);
}

// An edited manifest with a shared login, a per-host login and base folder, an
// outbound proxy and permissions: the preferences page saved with only "Show
// comments" ticked, then the manifest saved, loses nothing; the check key reads
// the manifest as the commands do.
TEST_F(EditorUnderTmux, PreferencesPageCheckAndSave) {
  const std::string key = io_ / "id_rsa";
  WriteFile(key, "not a key\n");
  const std::string manifest = install_ / "fr_manifest.yml";
  auto text = [&](const std::string& port) {
    return "version: \"4.0.0.1162\"\nvantor:\n  url: https://vantor.example.com\n  ferrow_config_id: cfg-1\n"
           "  admin:\n    oauth:\n      client_id: cid\n      client_secret: s3cret\n"
           "      token_service_url: https://auth.example.com/token\n  outbound_proxy:\n"
           "    proxy_host: proxy.example.com\n    proxy_port: \"" +
           port +
           "\"\nferrow_server:\n  image_name: registry.example.com/ferrow:25.03\n  ssh_login_credentials:\n"
           "    ssh_user: ops\n    ssh_key_path: " +
           key +
           "\n  container_logging:\n"
           "    max_size: \"10M\"\n    max_num_files: \"5\"\n  hosts:\n    - address: 203.0.113.7\n"
           "      server_role: 0\n      host_base_dir: /srv/quarn\n      host_info:\n        ssh_user: "
           "admin\n"
           "        ssh_key_path: " +
           key + "\npermissions:\n  docker:\n    no_sudo: true\n";
  };
  WriteFile(manifest, text("abc"));
  Start("ferrow edit");
  ASSERT_TRUE(WaitFor("QUARN Manifest Editor (Edit)")) << Screen();
  Keys("C-d");
  ASSERT_TRUE(WaitFor("the commands refuse it: ")) << Screen();
  EXPECT_FALSE(Server().Shows("Check passed")) << Screen();
  Keys("C-c");
  ExpectEnded(0);

  WriteFile(manifest, text("3128"));
  Start("ferrow edit");
  ASSERT_TRUE(WaitFor("QUARN Manifest Editor (Edit)")) << Screen();
  Keys("C-d");
  ASSERT_TRUE(WaitFor("Check passed")) << Screen();
  Keys("C-p");
  ASSERT_TRUE(WaitFor("Global Preferences")) << Screen();
  Keys("Down Down Down Down Down Down Space C-p");  // "Show comments in YML file:"
  ASSERT_TRUE(WaitFor("Preferences saved: ")) << Screen();
  Keys("C-s");
  ASSERT_TRUE(WaitFor("Manifest saved: " + manifest)) << Screen();
  ExpectEnded(0);
  EXPECT_FALSE(Server().Shows("Default preferences applied")) << Screen();
  Result<manifest::Manifest> parsed = manifest::Parse(manifest);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message() << "\n" << ReadFile(manifest);
  ASSERT_TRUE(parsed->FerrowServer.Hosts.has_value());
  const manifest::FerrowHost& h = parsed->FerrowServer.Hosts->at(0);
  EXPECT_EQ(h.HostInfo.SshUser, "admin");
  EXPECT_EQ(h.HostWorkingDir, "/srv/quarn");
  EXPECT_EQ(parsed->FerrowServer.SshCreds.SshUser, "ops");
  EXPECT_NE(ReadFile(manifest).find("# Log rotation"), std::string::npos) << ReadFile(manifest);
  EXPECT_EQ(parsed->Vantor.OutboundProxy.ProxyHost, "proxy.example.com");
  EXPECT_TRUE(parsed->Permissions.Docker.NoSudo);
}

// The check key and the save name what the deploy refuses before any host: an
// opt_param with a second command passes the manifest's reading but not the
// deploy; the save asks again and writes nothing until it is confirmed.
TEST_F(EditorUnderTmux, CheckAndSaveNameWhatTheDeployRefuses) {
  const std::string key = io_ / "id_rsa";
  WriteFile(key, "not a key\n");
  const std::string manifest = install_ / "dovrel_manifest.yml";
  const std::string text =
      "version: \"4.0.0.1162\"\ndovrel:\n  image_name: registry.example.com/dovrel/dovrel:25.03\n"
      "  ssh_login_credentials:\n    ssh_user: admin\n    ssh_key_path: " +
      key +
      "\n    ssh_port: \"22\"\n  ssh_host_key_check: \"1\"\n  opt_param: \"-e A=1;id\"\n"
      "  container_logging:\n    max_size: 5M\n    max_num_files: \"2\"\n  hosts:\n    - address: 10.0.0.7\n"
      "vantor:\n  url: https://vantor.example.com\n  dovrel_endpoint_address: https://dovrel.example.com\n"
      "  api_port: \"443\"\n  api_uuid: 1f2e3d4c-0000-4000-8000-123456789abc\n  admin:\n    username: "
      "vadmin\n";
  WriteFile(manifest, text);
  Start("dovrel init -g -m " + manifest);
  ASSERT_TRUE(WaitFor("QUARN Manifest Editor (Edit)")) << Screen();
  Keys("C-d");
  ASSERT_TRUE(WaitFor("the commands refuse it: Incorrect data in manifest: the opt_param field is refused"))
      << Screen();
  EXPECT_FALSE(Server().Shows("Check passed")) << Screen();
  Keys("C-s");
  ASSERT_TRUE(WaitFor("The commands will refuse this manifest: Incorrect data in manifest: the opt_param"))
      << Screen();
  ASSERT_TRUE(WaitFor("Ctrl+S again to save anyway")) << Screen();
  EXPECT_EQ(ReadFile(manifest), text);
  Keys("Left");
  Keys("C-c");
  ExpectEnded(0);
  EXPECT_FALSE(Server().Shows("Manifest saved")) << Screen();
  EXPECT_EQ(ReadFile(manifest), text);
}

}  // namespace
}  // namespace quarn::gui
