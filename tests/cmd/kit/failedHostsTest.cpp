/*
 * Tests how failed hosts are reported at the end of a run and when a host's failure cause is
 * logged. FailedHostsLine builds the closing line from a list of hosts. ReportFailedHosts logs
 * that line on the "main" channel, but only for an error that matches ErrHostsFailed and holds
 * hosts. LogHostFailure logs one Error record and attaches the cause as a field only when no
 * wrapper marks the cause as already shown.
 */
#include "cmd/kit/failedHosts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/teardownSupport.h"
#include "logging/logging.h"
#include "quarnLib/containerOperations.h"

namespace quarn::cmd {
namespace {

using testsupport::TestHost;
using Level = logging::Level;

TEST(FailedHosts, ClosingLineInManifestOrderOnce) {
  // Visited front ends first (teardown order), named in manifest order; a host that
  // failed twice is named once.
  const std::vector<lib::ContainerHost> failed = {TestHost("10.0.0.4", "1", 4),
                                                  TestHost("qh2.example", "1", 2),
                                                  TestHost("10.0.0.1", "0", 1), TestHost("10.0.0.4", "1", 4)};
  // Hosts given with the last TestHost values 4, 2, 1, 4 are named in the order 1, 2, 4, and the
  // repeated host appears once.
  EXPECT_EQ(FailedHostsLine(failed), "Failed on hosts: 10.0.0.1, qh2.example, 10.0.0.4");

  // Capture starts before the three refusals, so the empty check below proves that none of them
  // logged anything.
  logging::testing::CaptureScope logs;
  // An empty list, a HostsFailed error with no hosts and an unrelated error all return false.
  EXPECT_FALSE(ReportFailedHosts(std::vector<lib::ContainerHost>{}));
  EXPECT_FALSE(ReportFailedHosts(HostsFailed({})));
  EXPECT_FALSE(ReportFailedHosts(NewError("deployment type not supported")));
  EXPECT_TRUE(logs.Messages().empty());

  // HostsFailed wraps the list in an error that matches ErrHostsFailed. Only this error makes
  // ReportFailedHosts return true and log the line, exactly once.
  Error loop = HostsFailed(failed);
  EXPECT_TRUE(loop.Is(ErrHostsFailed));
  EXPECT_TRUE(ReportFailedHosts(loop));
  EXPECT_EQ(logs.Messages("main"),
            std::vector<std::string>{"Failed on hosts: 10.0.0.1, qh2.example, 10.0.0.4"});
}

TEST(FailedHosts, ACauseAlreadyShownIsNotRepeated) {
  const Error cause = NewError("dial tcp 10.0.0.2:22: connect: connection refused");
  struct Case {
    const char* name;
    Error err;
    bool withCause;
  };
  // Only the plain error gets its cause as a field. FailureShown, an Error carrying
  // ErrClientNotCreated and ClientNotCreated all mark the cause as logged elsewhere, so the record
  // holds only the message.
  for (const Case& c :
       std::vector<Case>{{"plain", cause, true},
                         {"shown", FailureShown(cause), false},
                         {"client not created", Error(cause.Message(), lib::ErrClientNotCreated), false},
                         {"shown by the connecting caller", lib::ClientNotCreated(cause), false}}) {
    SCOPED_TRACE(c.name);
    logging::testing::CaptureScope logs;
    LogHostFailure(c.err, "failed to stop on 10.0.0.2");
    const std::vector<logging::testing::CaptureScope::Record> records = logs.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].entry.level, Level::Error);
    EXPECT_EQ(records[0].entry.message, "failed to stop on 10.0.0.2");
    EXPECT_EQ(records[0].entry.fields.size(), c.withCause ? 1u : 0u);
  }
  // The wrappers leave the cause's message unchanged, so anything that reads Message() sees the
  // same text.
  EXPECT_EQ(FailureShown(cause).Message(), cause.Message());
  EXPECT_EQ(lib::ClientNotCreated(cause).Message(), cause.Message());
}

}  // namespace
}  // namespace quarn::cmd
