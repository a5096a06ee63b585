/*
 * Tests how the Ferrow deployment status is read: decoding the JSON document that vpnreport
 * prints, turning one reading into a status word and an optional error, and polling readings until
 * the service is up, the container fails or the deadline passes. Each command goes to a
 * FakeClient. The client answers from a FakeClientScript that maps command lines to output and
 * errors and records every command it sends. Console output is captured through ScopedStreams. The
 * poll fixture installs an OwnerThreadClock through ScopedClock, so the 5 s intervals and the 180
 * s deadline advance without real waiting.
 */
#include "cmd/ferrow/deployStatus.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/kit/statusDecode.h"
#include "cmd/teardownSupport.h"
#include "common/console.h"
#include "logging/logging.h"
#include "quarnLib/fakeClient.h"

namespace quarn::cmd {
namespace {

using namespace std::chrono_literals;
using testsupport::LockedOutput;
using testsupport::OwnerThreadClock;
using testsupport::TestHost;

// Scripted without a sudo prefix. The recorded commands show that the client adds sudo for each
// host that needs it.
const char* kInspect = "docker inspect vpnserver";
const char* kStatus = "docker exec -i vpnserver ./vpnreport stat --json";
// The poll treats a container as failed when it is not running or its RestartCount is above zero.
// These three inspect outputs cover healthy, restarted and exited.
const char* kHealthy = R"([{"State":{"Running":true,"ExitCode":0},"RestartCount":0}])";
const char* kRestarted = R"([{"State":{"Running":true,"ExitCode":0},"RestartCount":1}])";
const char* kExited = R"([{"State":{"Running":false,"ExitCode":1},"RestartCount":0}])";

// Builds a status document whose `extra` text is spliced in before the closing brace, so it must
// begin with a comma. With these values, 268435456 bytes / 1048576 = 256 MB, and Devices =
// currentNum 7 - internalSessions 2 - nodeTotalRC 1 = 4.
std::string doc(const std::string& serviceStatus, const std::string& extra = "") {
  return R"({"version":"25.03.0.1","serviceStatus":")" + serviceStatus +
         R"(","cpuUsage":{"totalCpu":1.25},"memoryUsage":{"virtualMemory":268435456},)"
         R"("internalSessions":2,"sessionManager":{"currentNum":7},"reverseConnect":{"nodeTotalRC":1})" +
         extra + "}";
}

// ---- Decoding --------------------------------------------------------------------------

TEST(FerrowStatusDocument, DecodesMembersWithoutRegardToCase) {
  // Member names are matched without regard to case at every nesting level. Unknown members with
  // nested arrays and objects are skipped.
  Result<FerrowStatusDocument> d = DecodeFerrowStatusDocument(
      R"({"VERSION":"25.10","CpuUsage":{"TOTALCPU":2.5},"memoryUSAGE":{"virtualmemory":1048576,"Resident":3,)"
      R"("SHARE":4},"uptime":99,"InternalSessions":1,"sessionmanager":{"CurrentNum":10},)"
      R"("ReverseConnect":{"NodeTotalRC":4},"cascademode":{"CascadeModeStatus":"active"},)"
      R"("ServiceStatus":"up","unknown":[1,{"x":true}]})");
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(d->Version, "25.10");
  EXPECT_FLOAT_EQ(d->CpuUsage.TotalCpu, 2.5f);
  // MemoryMB divides virtualMemory by 1048576, so 1048576 gives 1.0.
  EXPECT_FLOAT_EQ(d->MemoryMB(), 1.0f);
  EXPECT_FLOAT_EQ(d->MemoryUsage.ResidentMemory, 3.0f);
  EXPECT_FLOAT_EQ(d->MemoryUsage.SharedMemory, 4.0f);
  EXPECT_EQ(d->Uptime, 99);
  // Devices is currentNum minus internalSessions minus nodeTotalRC: 10 - 1 - 4 = 5.
  EXPECT_EQ(d->Devices(), 10 - 1 - 4);
  EXPECT_EQ(d->CascadeMode.CascadeModeStatus, "active");
  EXPECT_EQ(d->ServiceStatus, "up");
}

// A null member decodes like an absent one, to the field's default.
TEST(FerrowStatusDocument, MissingNullAndDuplicateMembers) {
  Result<FerrowStatusDocument> d = DecodeFerrowStatusDocument(
      R"({"version":null,"cpuUsage":null,"serviceStatus":"a","ServiceStatus":"b"})");
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(d->Version, "");
  EXPECT_EQ(d->CpuUsage.TotalCpu, 0.0f);
  EXPECT_EQ(d->ServiceStatus, "b");  // the later member wins
  // Devices may be negative and stay so.
  Result<FerrowStatusDocument> neg = DecodeFerrowStatusDocument(R"({"internalSessions":5})");
  ASSERT_TRUE(neg.ok());
  // With only internalSessions present: 0 - 5 - 0 = -5.
  EXPECT_EQ(neg->Devices(), -5);
}

// Each input must be rejected. The cases are: a number or bool where a string is expected; a
// fraction, exponent, string or value past the int64 maximum for the integer uptime; a non-object
// where an object is expected; a string or an out-of-float-range number for totalCpu; trailing
// text after the document; and broken JSON.
TEST(FerrowStatusDocument, WrongTypesFail) {
  for (const char* json : {
           R"({"version":1})",
           R"({"serviceStatus":true})",
           R"({"upTime":1.5})",
           R"({"upTime":1e2})",
           R"({"upTime":"3"})",
           R"({"upTime":9223372036854775808})",
           R"({"cpuUsage":5})",
           R"({"cpuUsage":{"totalCpu":"1"}})",
           R"({"cpuUsage":{"totalCpu":1e39}})",
           R"({"sessionManager":[]})",
           R"({"cascadeMode":{"cascadeModeStatus":{}}})",
           R"({"version":"x"} trailing)",
           R"({broken)",
       }) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(DecodeFerrowStatusDocument(json).ok());
  }
}

// The response is trimmed, and whitespace alone shows as <empty>. Each further line is indented by
// two spaces. Text over 500 characters is cut to 500 and followed by "...", while exactly 500
// stays whole.
TEST(FerrowStatusDocument, VerboseResponseFormatting) {
  EXPECT_EQ(FormatVerboseStatusResponse(""), "<empty>");
  EXPECT_EQ(FormatVerboseStatusResponse(" \n\t "), "<empty>");
  EXPECT_EQ(FormatVerboseStatusResponse("  {\"a\":1}\n"), "{\"a\":1}");
  EXPECT_EQ(FormatVerboseStatusResponse("line1\nline2\nline3"), "line1\n  line2\n  line3");
  EXPECT_EQ(FormatVerboseStatusResponse(std::string(600, 'a')), std::string(500, 'a') + "...");
  EXPECT_EQ(FormatVerboseStatusResponse(std::string(500, 'b')), std::string(500, 'b'));
}

// ---- One reading -------------------------------------------------------------------------

class StatusReadingTest : public ::testing::Test {
 protected:
  // Both hooks reset the level, so a test that raises it to Debug cannot leak into the next one.
  void SetUp() override { logging::SetConsoleLevel(logging::Level::Info); }
  void TearDown() override { logging::SetConsoleLevel(logging::Level::Info); }

  // Builds a new FakeClient over the current `script` on each call, so a script replaced between
  // cases takes effect.
  StatusReading read(const lib::ContainerHost& host) {
    lib::FakeClient client(host, script);
    return GetStatusOfDeployment(client, host);
  }

  std::shared_ptr<lib::FakeClientScript> script = std::make_shared<lib::FakeClientScript>();
  std::istringstream in;
  std::ostringstream out;
  // Declared after `in` and `out`, so the redirection starts after both exist and ends before they
  // are destroyed.
  console::ScopedStreams streams{&in, &out};
};

TEST_F(StatusReadingTest, StatusWords) {
  struct Case {
    const char* name;
    std::string output;
    Error error;
    const char* word;
    bool withError;
  };
  // Passed as the command's own error. The reading must return this same error.
  const Error failed = NewError("failed to execute command: exit status 126");
  // The document is found inside surrounding noise. The status comparison is case-sensitive, so
  // "UP" is not running. Output with no document gives Unknown Error. The two undecodable cases
  // differ only by the leading word "missing", which turns the word into Initializing. A failing
  // command gives Down.
  const std::vector<Case> cases = {
      {"up, with text around the document",
       "noise line\n" + doc("up") + "\nmore noise",
       {},
       StatusRunning,
       false},
      {"up in capitals is not up", doc("UP"), {}, StatusNotRunning, false},
      {"starting", doc("starting"), {}, StatusNotRunning, false},
      {"empty output has no document", "", {}, StatusUnknownError, true},
      {"stat file not ready, no document",
       "Error: unable to read stat file from vpnd\n",
       {},
       StatusUnknownError,
       true},
      {"undecodable document while starting", "missing {\"version\":1}", {}, StatusInitializing, true},
      {"undecodable document", "{\"version\":1}", {}, StatusUnknownError, true},
      {"status command failed", "OCI runtime exec failed: ./vpnreport: not found", failed, StatusDown, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script per case keeps earlier rules from answering.
    script = std::make_shared<lib::FakeClientScript>();
    script->On(kStatus, c.output, c.error);
    auto [word, err] = read(TestHost("10.0.0.1"));
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(static_cast<bool>(err), c.withError);
    // Error identity is checked only where the command itself was scripted to fail.
    if (c.error) {
      EXPECT_EQ(err, c.error);
    }
  }
}

// The second host's document lacks cpu, memory, session and cascade members. It must print zeros
// and a blank Zovidez column, which shows that no value from the first reading survives into the
// next.
TEST_F(StatusReadingTest, RunningPrintsTheSummaryAndNothingCarriesOver) {
  logging::testing::CaptureScope logs;
  script->OnHost("10.0.0.1", kStatus, doc("up", R"(,"cascadeMode":{"cascadeModeStatus":"backend"})"));
  script->OnHost("10.0.0.2", kStatus, R"({"serviceStatus":"up","version":"v2"})");
  lib::ContainerHost sudoless = TestHost("10.0.0.2", "0", 2);
  sudoless.Permissions.Docker.NoSudo = true;

  // The third TestHost argument is printed as the node number: 3 here, and 2 for the sudoless
  // host.
  EXPECT_EQ(read(TestHost("10.0.0.1", "2", 3)).status, StatusRunning);
  EXPECT_EQ(read(sudoless).status, StatusRunning);

  EXPECT_EQ(out.str(),
            "\nNode number(n): 3 \t Version: 25.03.0.1 \t CPU:   1.25% \t Memory:   256.000 MB\t"
            "Devices: 4 \tZovidez: backend    \tStatus: Running\n"
            "\nNode number(n): 2 \t Version: v2 \t CPU:   0.00% \t Memory:     0.000 MB\t"
            "Devices: 0 \tZovidez:            \tStatus: Running\n");
  // The file log holds the same summary without tabs or the leading newline.
  EXPECT_TRUE(logs.Has("file", logging::Level::Debug,
                       "Node number(n): 3 Version: 25.03.0.1 CPU:   1.25% Memory:   256.000 MB Devices: 4 "
                       "Zovidez: backend    Status: Running"));
  // Only the NoSudo host's command lacks the sudo prefix.
  EXPECT_EQ(script->Commands(),
            (std::vector<std::string>{"sudo docker exec -i vpnserver ./vpnreport stat --json",
                                      "docker exec -i vpnserver ./vpnreport stat --json"}));
}

// At Debug level the command and the response are echoed. 501 characters are cut to 500 plus
// "...".
TEST_F(StatusReadingTest, VerboseShowsCommandAndCutResponse) {
  logging::SetConsoleLevel(logging::Level::Debug);
  script->On(kStatus, std::string(501, 'x'));
  read(TestHost("10.0.0.1"));
  EXPECT_EQ(out.str(),
            " \n  Deployment status command: sudo docker exec -i vpnserver ./vpnreport stat --json\n"
            "\n  Deployment status response:\n  " +
                std::string(500, 'x') + "...\n");
}

// ---- Checks and the poll ----------------------------------------------------------------------

class PollTest : public ::testing::Test {
 protected:
  void SetUp() override { logging::SetConsoleLevel(logging::Level::Info); }
  void TearDown() override { logging::SetConsoleLevel(logging::Level::Info); }

  Error poll() {
    lib::ContainerHost host = TestHost("10.0.0.9");
    lib::FakeClient client(host, script);
    return PollDeploymentStatus(180s, 5s, client, host);
  }
  // Counts only status readings, the commands that contain "vpnreport". Container inspections are
  // not counted.
  int statusReads() const {
    int n = 0;
    for (const std::string& c : script->Commands()) n += c.find("vpnreport") != std::string::npos;
    return n;
  }

  std::shared_ptr<lib::FakeClientScript> script = std::make_shared<lib::FakeClientScript>();
  OwnerThreadClock clock;
  ScopedClock scopedClock{&clock};
  std::istringstream in;
  LockedOutput out;
  console::ScopedStreams streams{&in, &out.stream()};
};

// Elapsed time is a whole number of 5 s intervals, since the first check comes one interval after
// the start. Thus 36 checks exhaust 180 s. Each check inspects the container before reading, so an
// exited container or a failed inspection ends the poll with zero readings.
TEST_F(PollTest, Matrix) {
  const Error execFailed = NewError("failed to execute command: exit status 1");
  struct Case {
    const char* name;
    std::function<void(lib::FakeClientScript&)> setup;
    std::string error;  // "" for success
    int reads;
    std::chrono::seconds elapsed;
  };
  const std::vector<Case> cases = {
      {"up at the first check, one interval after the start",
       [](auto& s) {
         s.On(kInspect, kHealthy);
         s.On(kStatus, doc("up"));
       },
       "", 1, 5s},
      {"not up twice, then up",
       [](auto& s) {
         s.On(kInspect, kHealthy);
         // The count 2 limits this rule to two answers, after which the next rule answers. Up
         // comes at the third check, at 15 s.
         s.On(kStatus, doc("starting"), Error(), 2);
         s.On(kStatus, doc("up"));
       },
       "", 3, 15s},
      {"unreadable and undecodable readings go on silently",
       [](auto& s) {
         s.On(kInspect, kHealthy);
         // Three non-up readings of different kinds, then up at the fourth check, at 20 s.
         s.On(kStatus, "", Error(), 1);
         s.On(kStatus, "Error: unable to read stat file from vpnd", Error(), 1);
         s.On(kStatus, "missing {\"version\":1}", Error(), 1);
         s.On(kStatus, doc("up"));
       },
       "", 4, 20s},
      {"UP is never up: 36 checks, then the time-out",
       [](auto& s) {
         s.On(kInspect, kHealthy);
         s.On(kStatus, doc("UP"));
       },
       "deployment not up within max timeout of 3 minutes", 36, 180s},
      {"empty output until the time-out",
       [](auto& s) {
         s.On(kInspect, kHealthy);
         s.On(kStatus, "");
       },
       "deployment not up within max timeout of 3 minutes", 36, 180s},
      {"a failing status command ends the poll at once",
       [&](auto& s) {
         s.On(kInspect, kHealthy);
         s.On(kStatus, "exec failed", execFailed);
       },
       "error occurred during deployment: failed to execute command: exit status 1", 1, 5s},
      {"an exited container ends the poll before any reading",
       [](auto& s) {
         s.On(kInspect, kExited);
         s.On(kStatus, doc("up"));
       },
       "error occurred during deployment: Ferrow container exited or was restarting", 0, 5s},
      {"a restart during the wait ends the poll, even when the service is up later",
       [](auto& s) {
         // The first inspection is healthy and its reading is "starting". The second inspection
         // sees the restart, so the poll ends at 10 s after one reading.
         s.On(kInspect, kHealthy, Error(), 1);
         s.On(kInspect, kRestarted);
         s.On(kStatus, doc("starting"), Error(), 1);
         s.On(kStatus, doc("up"));
       },
       "error occurred during deployment: Ferrow container exited or was restarting", 1, 10s},
      {"a failed inspection ends the poll",
       [](auto& s) { s.On(kInspect, "Error: No such object: vpnserver", NewError("exit status 1")); },
       "error occurred during deployment: exit status 1", 0, 5s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = std::make_shared<lib::FakeClientScript>();
    c.setup(*script);
    // The clock keeps running across cases, so elapsed time is measured from each case's start.
    auto start = clock.Elapsed();
    Error err = poll();
    EXPECT_EQ(err ? err.Message() : "", c.error);
    EXPECT_EQ(statusReads(), c.reads);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(clock.Elapsed() - start), c.elapsed);
  }
  // The spinner drew its final line each time.
  EXPECT_NE(out.str().find("Fetching the deployment status. Please wait. This may take some time....\n"),
            std::string::npos);
}

TEST_F(PollTest, SlowChecksCollapseMissedTicks) {
  // Each reading takes 12 s: the ticks missed meanwhile fire once, at once, and the
  // deadline still ends the poll at 180 s.
  script->On(kInspect, kHealthy);
  // Every command without its own rule, here each status reading, advances the clock by 12 s.
  // Inspections are scripted and take no time.
  script->SetDefault([this](const std::string&, const std::string&) {
    clock.Advance(12s);
    return lib::CmdResult{doc("starting"), Error()};
  });
  Error err = poll();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "deployment not up within max timeout of 3 minutes");
  // Checks start at 5, 17, 29, ... (each at once after the previous one): 15 readings.
  EXPECT_EQ(statusReads(), 15);
  // The last reading starts at 173 s and ends at 185 s, past the deadline.
  EXPECT_GE(clock.Elapsed(), 180s);
}

// A "starting" reading reports "Not Running". Empty output reports Unknown Error with the parse
// failure and shows the response as <empty>. The third reading is up, so the poll succeeds.
TEST_F(PollTest, VerboseLinesAndLogEntries) {
  logging::SetConsoleLevel(logging::Level::Debug);
  logging::testing::CaptureScope logs;
  script->On(kInspect, kHealthy);
  script->On(kStatus, doc("starting"), Error(), 1);
  script->On(kStatus, "", Error(), 1);
  script->On(kStatus, doc("up"));
  ASSERT_FALSE(poll());
  const std::string text = out.str();
  for (const char* line : {
           "\n  Retrying deployment status check for 10.0.0.9\n",
           "Deployment not ready: vpnreport returned service_status=not up (status \"Not Running\")\n",
           "  Deployment not ready: status is \"Unknown Error\"; status response could not be fully parsed: "
           "no JSON "
           "data found in the command output\n",
           "\n  Deployment status response:\n  <empty>\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Not a terminal: no line is erased.
  EXPECT_EQ(text.find("\r\x1b[K"), std::string::npos);
  EXPECT_TRUE(logs.Has("main", logging::Level::Debug, "Deployment is up!"));
  EXPECT_TRUE(logs.Has("main", logging::Level::Debug,
                       "Deployment not ready, retrying check to know status of deployment..."));
  EXPECT_TRUE(logs.Has("file", logging::Level::Debug, "Status of deployment: Unknown Error"));
}

// CheckDeploymentStatus returns whether the poll should stop, plus the error. A restarted
// container and a failing status command both stop it.
TEST_F(PollTest, CheckOutcomes) {
  logging::SetConsoleLevel(logging::Level::Debug);
  lib::ContainerHost host = TestHost("10.0.0.9");
  {
    script->On(kInspect, kRestarted);
    lib::FakeClient client(host, script);
    auto [stop, err] = CheckDeploymentStatus(client, host);
    EXPECT_TRUE(stop);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "Ferrow container exited or was restarting");
    EXPECT_NE(
        out.str().find("  Deployment status check failed: container vpnserver has exited or is restarting\n"),
        std::string::npos);
  }
  {
    // `out` is not cleared between blocks, so each block searches for its line anywhere in the
    // accumulated text.
    script = std::make_shared<lib::FakeClientScript>();
    script->On(kInspect, kHealthy);
    script->On(kStatus, "boom", NewError("exit status 126"));
    lib::FakeClient client(host, script);
    auto [stop, err] = CheckDeploymentStatus(client, host);
    EXPECT_TRUE(stop);
    EXPECT_TRUE(err);
    EXPECT_NE(out.str().find("  Deployment status check failed: status is \"Down\" and the status command "
                             "returned: exit status 126\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace quarn::cmd
