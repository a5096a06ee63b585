/*
 * Wires Orvalt into the shared readiness check. One static record names the product, the failure
 * text, the word "RUNNING" and the reader GetStatusOfDeployment, whose word is the health answer's
 * processStatus. Both functions pass that record, with their own arguments, to the product
 * versions.
 */
#include "cmd/orvalt/readiness.h"

#include "cmd/family/common.h"
#include "cmd/kit/readiness.h"
#include "cmd/orvalt/status.h"

namespace quarn::cmd::orvalt {

namespace {

const product::Readiness& readiness() {
  static const product::Readiness r{
      "orvalt", "Orvalt container exited or was restarting", "RUNNING",
      [](lib::Client& c, const lib::ContainerHost& h) { return GetStatusOfDeployment(c, h); }, true};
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

}  // namespace quarn::cmd::orvalt
