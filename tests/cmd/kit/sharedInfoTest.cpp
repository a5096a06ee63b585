/*
 * Tests the shared information file sent to a host. Covered are its two text formats, the refusal
 * of written values that contain line breaks, and the choice of format from the image tag. Also
 * covered are the steps SendSharedInfoToRemote and CreateScriptForIpRouteDeleteCommand run. The
 * content is written to a staging file in the install directory (".shared" or "del_route.sh"). A
 * remote host then gets it by ScpCopy after a mkdir and chown of the shared folder; the local host
 * gets it by rm -f and cp. FakeClientScript records every command, so exact orders can be checked,
 * and every path must leave the staging file removed.
 */
#include "cmd/kit/sharedInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmd/support.h"
#include "cmd/teardownSupport.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/fakeClient.h"

namespace quarn::cmd {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TestHost;

// The default password holds a space and '=', which the expected output shows written raw, with no
// quoting or escaping.
lib::Vantor basicAuth(const std::string& user = "alice", const std::string& password = "pa ss=word") {
  lib::Vantor v;
  v.BasicAuth.Username = user;
  v.BasicAuth.Password = password;
  return v;
}

lib::Vantor oauth() {
  lib::Vantor v;
  v.Oauth.ClientId = "cid";
  v.Oauth.ClientSecret = "csecret";
  v.Oauth.TokenServiceUrl = "https://auth.example.com/token";
  return v;
}

// Sets all four proxy fields. Each case picks the host and user, and these two decide whether the
// proxy credentials are written.
lib::Vantor withProxy(lib::Vantor v, const std::string& host, const std::string& user) {
  v.OutboundProxy.ProxyHost = host;
  v.OutboundProxy.ProxyPort = "3128";
  v.OutboundProxy.ProxyUser = user;
  v.OutboundProxy.ProxyPassword = "ppass";
  return v;
}

TEST(SharedInfoFile, Contents) {
  struct Case {
    const char* name;
    lib::Vantor vantor;
    std::string newFormat;
    std::string oldFormat;
  };
  lib::Vantor both = basicAuth();
  both.Oauth = oauth().Oauth;  // basic authentication wins over OAuth
  // New format: basic authentication is written when its user is set, otherwise OAuth. The
  // proxy_user and proxy_password keys always appear, but they get values only when both proxy
  // host and user are non-empty. Old format: user and password on two lines with no final line
  // break, or a lone "\n" without basic authentication.
  const std::vector<Case> cases = {
      {"basic authentication with proxy credentials", withProxy(basicAuth(), "http://proxy:3128", "puser"),
       "vantor_user=alice\nvantor_password=pa ss=word\nproxy_user=puser\nproxy_password=ppass\n",
       "alice\npa ss=word"},
      {"basic authentication, proxy without user", withProxy(basicAuth(), "http://proxy:3128", ""),
       "vantor_user=alice\nvantor_password=pa ss=word\nproxy_user=\nproxy_password=\n", "alice\npa ss=word"},
      {"proxy user without proxy host", withProxy(basicAuth(), "", "puser"),
       "vantor_user=alice\nvantor_password=pa ss=word\nproxy_user=\nproxy_password=\n", "alice\npa ss=word"},
      {"basic authentication and OAuth", both,
       "vantor_user=alice\nvantor_password=pa ss=word\nproxy_user=\nproxy_password=\n", "alice\npa ss=word"},
      {"OAuth", oauth(),
       "oauth_client_id=cid\noauth_client_secret=csecret\noauth_token_service=https://auth.example.com/"
       "token\n"
       "proxy_user=\nproxy_password=\n",
       "\n"},
      {"neither", lib::Vantor{}, "proxy_user=\nproxy_password=\n", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SharedInfoNewFormat(c.vantor), c.newFormat);
    EXPECT_EQ(SharedInfoOldFormat(c.vantor), c.oldFormat);
  }
}

// CheckSharedInfoValues refuses a \n or \r in any value that would be written. The error names the
// key but shows no part of the value.
TEST(SharedInfoFile, LineBreaksAreRefusedWithoutShowingTheValue) {
  struct Case {
    const char* name;
    lib::Vantor vantor;
    bool newFormat;
    const char* key;  // nullptr: accepted
  };
  lib::Vantor secret = oauth();
  secret.Oauth.ClientSecret = "top\nhidden";
  const std::vector<Case> cases = {
      {"password, new format", basicAuth("alice", "top\nhidden"), true, "vantor_password"},
      {"password, old format", basicAuth("alice", "top\rhidden"), false, "vantor_password"},
      {"user name", basicAuth("al\nice"), true, "vantor_user"},
      {"client secret", secret, true, "oauth_client_secret"},
      {"proxy password",
       [] {
         lib::Vantor v = withProxy(basicAuth(), "proxy", "puser");
         v.OutboundProxy.ProxyPassword = "top\nhidden";
         return v;
       }(),
       true, "proxy_password"},
      {"proxy password that is not written",
       [] {
         lib::Vantor v = withProxy(basicAuth(), "", "puser");
         v.OutboundProxy.ProxyPassword = "top\nhidden";
         return v;
       }(),
       true, nullptr},
      {"OAuth secret on an old image is not written", secret, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = CheckSharedInfoValues(c.vantor, c.newFormat);
    if (!c.key) {
      EXPECT_FALSE(err);
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(c.key), std::string::npos) << err.Message();
    // Both halves of the value are searched for, so that no fragment of it shows.
    EXPECT_EQ(err.Message().find("hidden"), std::string::npos) << err.Message();
    EXPECT_EQ(err.Message().find("top"), std::string::npos) << err.Message();
  }
}

// A FakeClient that keeps what a staging file held, and its mode, when it is copied.
class CopyingClient : public lib::FakeClient {
 public:
  using FakeClient::FakeClient;
  // Reads the staging file and its mode during the copy, because the code under test removes it
  // afterwards. lstat reports a link's own mode rather than the target's.
  Error ScpCopy(const std::string& localPath, const std::string& remotePath, bool progress,
                unsigned mode) override {
    copied = ReadFile(localPath);
    struct stat st {};
    ::lstat(localPath.c_str(), &st);
    // 07777 keeps the permission and special bits and drops the file-type bits.
    stagingMode = st.st_mode & 07777;
    return FakeClient::ScpCopy(localPath, remotePath, progress, mode);
  }
  std::string copied;
  unsigned stagingMode = 0;
};

class SharedInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    constants::SetInstallDirForTest(install.path());
    // By default, the inspect reply reports a 25.03 tag, which selects the new format, and "id
    // -gn" supplies the group used by chown.
    script->On("docker inspect", R"([{"RepoTags":["10.77.7.1:5000/ferrow:25.03.0.1"]}])");
    script->On("id -gn", "qgroup\n");
  }

  // Returns the last ScpCopy call, or a default FakeCall when there was none.
  lib::FakeCall lastCopy() const {
    lib::FakeCall found;
    for (const lib::FakeCall& c : script->Calls()) {
      if (c.op == "ScpCopy") found = c;
    }
    return found;
  }
  // symlink_status makes a dangling link left at a staging path still count as left over.
  bool stagingLeft() const {
    return fs::exists(fs::symlink_status(install.Join(".shared"))) ||
           fs::exists(fs::symlink_status(install.Join("del_route.sh")));
  }

  TempDir install;
  std::shared_ptr<lib::FakeClientScript> script = std::make_shared<lib::FakeClientScript>();
  lib::ContainerHost host = TestHost("10.0.0.5");
};

TEST_F(SharedInfoTest, FormatByImageVersion) {
  struct Case {
    std::string tags;
    bool ok;
    bool newFormat;
  };
  // Tags older than 25.03 (24.12, 25.02) select the old format. 25.03 and later, a non-numeric
  // tag, no tags and a failed inspect all select the new one. The version is read after the tag's
  // last colon, so a registry port doesn't count.
  const std::vector<Case> cases = {
      {R"(["ferrow:24.12.0.1"])", true, false},
      {R"(["reg:5000/ferrow:25.02"])", true, false},
      {R"(["ferrow:25.03.0.1"])", true, true},
      {R"(["ferrow:25.10.1"])", true, true},
      {R"(["ferrow:26.01"])", true, true},
      {R"(["ferrow:latest"])", true, true},
      {R"([])", true, true},
      {"", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags);
    auto s = std::make_shared<lib::FakeClientScript>();
    s->On("docker inspect", c.ok ? R"([{"RepoTags":)" + c.tags + "}]" : "No such image",
          c.ok ? Error() : NewError("exit status 1"));
    lib::FakeClient client(host, s);
    // The script gives the same reply for any inspect, so the format comes from the reported
    // RepoTags and not from the name passed in.
    EXPECT_EQ(UseNewShareFileFormat(client, "ferrow:x"), c.newFormat);
  }
}

TEST_F(SharedInfoTest, RemoteHostGetsAnOwnerOnlyFileAndNoStagingFileRemains) {
  // A stale staging file that is a link must be replaced, never followed.
  TempDir elsewhere;
  const std::string victim = elsewhere.Write("victim", "keep");
  // The staging path starts as a link to an outside file. Afterwards that file still reads "keep",
  // so the link was replaced rather than written through.
  fs::create_symlink(victim, install.Join(".shared"));

  CopyingClient client(host, script);
  lib::Vantor v = withProxy(basicAuth(), "http://proxy", "puser");
  ASSERT_FALSE(SendSharedInfoToRemote(client, "ferrow:25.03.0.1", v, host));

  EXPECT_EQ(client.copied,
            "vantor_user=alice\nvantor_password=pa ss=word\nproxy_user=puser\nproxy_password=ppass\n");
  EXPECT_EQ(client.stagingMode, 0600u);
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_FALSE(stagingLeft());
  // Order: inspect to pick the format, create the shared folder, look up the SSH user's primary
  // group, then chown the folder to user:group. The file itself goes over ScpCopy, not as a
  // command.
  EXPECT_EQ(script->Commands(), (std::vector<std::string>{
                                    "sudo docker inspect ferrow:25.03.0.1",
                                    "sudo mkdir -p /srv/base/var/lib/quarn",
                                    "id -gn admin",
                                    "sudo chown admin:qgroup /srv/base/var/lib/quarn",
                                }));
  lib::FakeCall copy = lastCopy();
  EXPECT_EQ(copy.arg, install.Join(".shared"));
  EXPECT_EQ(copy.arg2, "/srv/base/var/lib/quarn/quarn.conf");
  EXPECT_EQ(copy.mode, 0600u);
  EXPECT_FALSE(copy.flag);
}

// With NoSudo for file operations, mkdir and chown run without sudo. A user name with a quote and
// a group with a space show that user:group is quoted as one shell word.
TEST_F(SharedInfoTest, OldImageWithoutSudoForFileOperations) {
  auto s = std::make_shared<lib::FakeClientScript>();
  s->On("docker inspect", R"([{"RepoTags":["ferrow:24.12.0.1"]}])");
  s->On("id -gn", "grp one\n");
  host.Permissions.FileOperations.NoSudo = true;
  host.SSHUser = "o'brien";
  CopyingClient client(host, s);
  ASSERT_FALSE(SendSharedInfoToRemote(client, "ferrow:24.12.0.1", oauth(), host));
  // An old image with only OAuth credentials gets a lone line break.
  EXPECT_EQ(client.copied, "\n");
  EXPECT_EQ(s->Commands()[1], "mkdir -p /srv/base/var/lib/quarn");
  EXPECT_EQ(s->Commands()[2], "id -gn 'o'\"'\"'brien'");
  EXPECT_EQ(s->Commands()[3], "chown 'o'\"'\"'brien:grp one' /srv/base/var/lib/quarn");
}

// Every failure makes the send return an error, log an Error record and remove the staging file.
// Only the scp failure gets as far as a copy.
TEST_F(SharedInfoTest, FailuresAreReturnedAndTheStagingFileIsRemoved) {
  struct Case {
    const char* name;
    std::function<void(lib::FakeClientScript&)> setup;
    lib::Vantor vantor;
    const char* logged;
    bool copied;
  };
  const std::vector<Case> cases = {
      {"mkdir fails", [](auto& s) { s.On("mkdir", "denied", NewError("exit status 1")); }, basicAuth(),
       "Unable to create shared directory at remote host during deployment", false},
      {"no primary group", [](auto& s) { s.On("id -gn", "no such user", NewError("exit status 1")); },
       basicAuth(), "Error while fetching primary group for user admin", false},
      {"chown fails", [](auto& s) { s.On("chown", "denied", NewError("exit status 1")); }, basicAuth(),
       "Error while changing ownership of shared directory at remote host during deployment", false},
      {"copy fails", [](auto& s) { s.SetScpError(NewError("failed to copy file to remote: broken pipe")); },
       basicAuth(), "Unable to scp shared file during deployment", true},
      {"password with a line break", [](auto&) {}, basicAuth("alice", "a\nvantor_user=evil"),
       "Unable to write to shared file during deployment", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_shared<lib::FakeClientScript>();
    // The case's setup registers its replies before the defaults below. For "no primary group",
    // the failure it registers for "id -gn" must take precedence over the later success reply.
    c.setup(*s);
    s->On("docker inspect", R"([{"RepoTags":["ferrow:25.03.0.1"]}])");
    s->On("id -gn", "qgroup\n");
    logging::testing::CaptureScope logs;
    lib::FakeClient client(host, s);
    EXPECT_TRUE(SendSharedInfoToRemote(client, "ferrow:25.03.0.1", c.vantor, host));
    EXPECT_TRUE(logs.Has("", logging::Level::Error, c.logged));
    bool copied = false;
    for (const auto& call : s->Calls()) copied |= call.op == "ScpCopy";
    EXPECT_EQ(copied, c.copied);
    EXPECT_FALSE(stagingLeft());
    // The text injected through the password's line break must appear in no log message and no log
    // field.
    for (const auto& r : logs.Records()) {
      EXPECT_EQ(r.entry.message.find("evil"), std::string::npos);
      for (const auto& f : r.entry.fields) EXPECT_EQ(f.text.find("evil"), std::string::npos);
    }
  }
}

TEST_F(SharedInfoTest, LocalHostCopiesWithCp) {
  host.IsLocalHost = true;
  std::string atCopy;
  // The default reply snapshots the staging file at the moment of the cp, which proves it holds
  // the content at that point.
  script->SetDefault([&](const std::string&, const std::string& cmd) {
    if (cmd.rfind("sudo cp ", 0) == 0) atCopy = ReadFile(install.Join(".shared"));
    return lib::CmdResult{};
  });
  lib::FakeClient client(host, script);
  ASSERT_FALSE(SendSharedInfoToRemote(client, "ferrow:25.03.0.1", basicAuth(), host));
  EXPECT_EQ(atCopy, "vantor_user=alice\nvantor_password=pa ss=word\nproxy_user=\nproxy_password=\n");
  // For the local host there is no group lookup, no chown and no ScpCopy; the old file is removed
  // and the staging file copied with sudo.
  EXPECT_EQ(script->Commands(),
            (std::vector<std::string>{
                "sudo docker inspect ferrow:25.03.0.1",
                "sudo mkdir -p /srv/base/var/lib/quarn",
                "sudo rm -f /srv/base/var/lib/quarn/quarn.conf",
                "sudo cp " + install.Join(".shared") + " /srv/base/var/lib/quarn/quarn.conf",
            }));
  EXPECT_FALSE(stagingLeft());

  // A failed copy is the result; a failed mkdir is only logged.
  auto s = std::make_shared<lib::FakeClientScript>();
  // A failed mkdir is only logged and the run goes on to cp. The failed cp is what the send
  // returns.
  s->On("mkdir", "", NewError("exit status 1"));
  s->On("cp ", "", NewError("exit status 1"));
  logging::testing::CaptureScope logs;
  lib::FakeClient failing(host, s);
  EXPECT_TRUE(SendSharedInfoToRemote(failing, "ferrow:25.03.0.1", basicAuth(), host));
  EXPECT_TRUE(logs.Has("main", logging::Level::Error,
                       "Unable to create shared directory at local host during deployment"));
  EXPECT_TRUE(logs.Has("main", logging::Level::Error, "Unable to copy shared file in localhost"));
  EXPECT_FALSE(stagingLeft());
}

TEST_F(SharedInfoTest, RouteScript) {
  const std::string removal = "sudo ip -4 route delete local 10.9.0.0/24 dev lo";
  CopyingClient client(host, script);
  ASSERT_FALSE(CreateScriptForIpRouteDeleteCommand(client, removal, host));
  // The removal command is copied verbatim as the script's whole content.
  EXPECT_EQ(client.copied, removal);  // no interpreter line, no final line break
  lib::FakeCall copy = lastCopy();
  EXPECT_EQ(copy.arg2, "/srv/base/var/lib/quarn/del_route.sh");
  EXPECT_EQ(script->Commands(),
            (std::vector<std::string>{"sudo mkdir -p /srv/base/var/lib/quarn", "id -gn admin",
                                      "sudo chown admin:qgroup /srv/base/var/lib/quarn"}));
  EXPECT_FALSE(stagingLeft());

  // The workstation itself: mkdir only when the folder is missing here.
  TempDir base;
  fs::create_directories(base.Join("var/lib/quarn"));
  // For the local host, the shared folder is checked on this machine's own filesystem under
  // HostWorkingDir, and mkdir runs only when the folder is missing.
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "folder exists" : "folder missing");
    lib::ContainerHost local = host;
    local.IsLocalHost = true;
    local.HostWorkingDir = exists ? base.path() : base.Join("missing");
    auto s = std::make_shared<lib::FakeClientScript>();
    lib::FakeClient lc(local, s);
    ASSERT_FALSE(CreateScriptForIpRouteDeleteCommand(lc, removal, local));
    const std::string shared = local.HostWorkingDir + "/var/lib/quarn";
    std::vector<std::string> want;
    if (!exists) want.push_back("sudo mkdir -p " + shared);
    want.push_back("sudo rm -f " + shared + "/del_route.sh");
    want.push_back("sudo cp " + install.Join("del_route.sh") + " " + shared + "/del_route.sh");
    EXPECT_EQ(s->Commands(), want);
    EXPECT_FALSE(stagingLeft());
  }
}

}  // namespace
}  // namespace quarn::cmd
