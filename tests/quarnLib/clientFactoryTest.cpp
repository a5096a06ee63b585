/*
 * Checks how NewClient picks a client. A host flagged as local yields a LocalClient with no
 * probing and no logging. Once a ScopedClientFactory is installed, creation goes through a
 * FakeClientFactory. Its shared script decides, per address, whether connecting fails and what
 * each command answers, and it counts the clients still open.
 */
#include "quarnLib/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/clock.h"
#include "common/console.h"
#include "common/env.h"
#include "constants/constants.h"
#include "logging/logging.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"
#include "quarnLib/hostScripts.h"
#include "quarnLib/knownHosts.h"
#include "quarnLib/localClient.h"
#include "quarnLib/loginChain.h"
#include "quarnLib/remoteFiles.h"
#include "quarnLib/sshClient.h"
#include "quarnLib/sudoPipe.h"
#include "support/scopedEnv.h"
#include "support/tempDir.h"

namespace quarn::lib {
namespace {

namespace fs = std::filesystem;
using logging::Level;
using logging::testing::CaptureScope;

using testsupport::ScopedEnv;
using testsupport::TempDir;

// ---- Factory ---------------------------------------------------------------------------

TEST(NewClient, LocalHostGivesLocalClientWithoutProbing) {
  ContainerHost host;
  host.Address = "203.0.113.1";  // never reached: nothing is probed for a local host
  host.IsLocalHost = true;
  CaptureScope logs;
  // The address is never contacted, and an empty log capture shows that no probe or connection
  // message was written.
  Result<std::unique_ptr<Client>> c = NewClient(host);
  ASSERT_TRUE(c.ok());
  EXPECT_NE(dynamic_cast<LocalClient*>(c->get()), nullptr);
  EXPECT_EQ((*c)->GetHost(), host);
  EXPECT_TRUE(logs.Records().empty());
}

TEST(NewClient, FactorySeamServesFakes) {
  auto script = std::make_shared<FakeClientScript>();
  script->FailConnect("10.0.0.9", NewError("connectivity check failed"));
  script->On("id -gn", "staff\n");
  ScopedClientFactory seam(FakeClientFactory(script));
  ContainerHost a;
  a.Address = "10.0.0.8";
  ContainerHost b;
  b.Address = "10.0.0.9";
  {
    // The inner scope ends this client's life, so the open-client count can be seen to fall from 1
    // to 0 when it is destroyed.
    Result<std::unique_ptr<Client>> c = NewClient(a);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ((*c)->ExecCmdWithResult("id -gn x").output, "staff\n");
    EXPECT_EQ(script->OpenClients(), 1);
  }
  EXPECT_EQ(script->OpenClients(), 0);
  EXPECT_FALSE(NewClient(b).ok());
  EXPECT_EQ(script->Commands(), std::vector<std::string>{"id -gn x"});
}

}  // namespace
}  // namespace quarn::lib
