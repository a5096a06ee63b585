// The factory of clients: a LocalClient for the workstation itself, else a
// connected SSHClient; tests replace what it returns.
#pragma once

#include <functional>
#include <memory>

#include "common/error.h"
#include "quarnLib/client.h"
#include "quarnLib/model.h"

namespace quarn::lib {

// Returns a LocalClient for a host that is the workstation itself, else a connected
// SSHClient, or the connection error.
Result<std::unique_ptr<Client>> NewClient(const ContainerHost& host);

// Test seam: replaces what NewClient returns (nullptr restores the real factory).
using ClientFactory = std::function<Result<std::unique_ptr<Client>>(const ContainerHost&)>;
void SetClientFactoryForTest(ClientFactory factory);
class ScopedClientFactory {
 public:
  explicit ScopedClientFactory(ClientFactory factory) { SetClientFactoryForTest(std::move(factory)); }
  ~ScopedClientFactory() { SetClientFactoryForTest(nullptr); }
  ScopedClientFactory(const ScopedClientFactory&) = delete;
  ScopedClientFactory& operator=(const ScopedClientFactory&) = delete;
};

}  // namespace quarn::lib
