/*
 * Makes the client for a host, using a factory installed by a test when one is set.
 */
#include "quarnLib/clientFactory.h"

#include <mutex>

#include "quarnLib/localClient.h"
#include "quarnLib/sshClient.h"

namespace quarn::lib {

namespace {

std::mutex& factoryMu() {
  // Guards the override so SetClientFactoryForTest and NewClient may run on different threads.
  static std::mutex m;
  return m;
}
ClientFactory& factoryOverride() {
  static ClientFactory f;
  return f;
}

}  // namespace

void SetClientFactoryForTest(ClientFactory factory) {
  std::lock_guard<std::mutex> g(factoryMu());
  factoryOverride() = std::move(factory);
}

Result<std::unique_ptr<Client>> NewClient(const ContainerHost& host) {
  ClientFactory factory;
  {
    std::lock_guard<std::mutex> g(factoryMu());
    // Copied under the lock, so a factory replaced meanwhile cannot change a call already past
    // this point.
    factory = factoryOverride();
  }
  // Called outside the lock: connections of several threads are made side by side.
  if (factory) return factory(host);
  // A local host gets a client without connecting; others connect over SSH, which may fail.
  if (host.IsLocalHost) return std::unique_ptr<Client>(NewLocalClient(host));
  Result<std::unique_ptr<SSHClient>> c = NewSSHClient(host);
  if (!c.ok()) return c.error();
  return std::unique_ptr<Client>(std::move(*c));
}

}  // namespace quarn::lib
