/*
 * Hands Dovrel's readiness to the shared check and poll through one static Readiness. It names the
 * container, the failure text, the up status "UP" and the status reader.
 */
#include "cmd/dovrel/readiness.h"

#include "cmd/dovrel/status.h"
#include "cmd/family/common.h"
#include "cmd/kit/readiness.h"

namespace quarn::cmd::dovrel {

namespace {

const product::Readiness& readiness() {
  // The lambda leaves out GetStatusOfDeployment's optional chainPrinted argument, so the call fits
  // the two-argument reader that Readiness expects.
  static const product::Readiness r{
      "dovrel", "dovrel container exited or was restarting", "UP",
      [](lib::Client& c, const lib::ContainerHost& h) { return GetStatusOfDeployment(c, h); }, false};
  return r;
}

}  // namespace

ReadinessCheck CheckDeploymentStatus(lib::Client& client, const lib::ContainerHost& host) {
  return product::CheckDeploymentStatus(readiness(), client, host);
}

Error PollDeploymentStatus(Clock::Duration timeout, Clock::Duration interval, lib::Client& client,
                           const lib::ContainerHost& host) {
  return product::PollDeploymentStatus(readiness(), timeout, interval, client, host);
}

}  // namespace quarn::cmd::dovrel
