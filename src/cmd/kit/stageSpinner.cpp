/*
 * Start stops any spinner this object still runs, opens a new stop queue and starts another; Stop
 * signals that queue just once.
 */
#include "cmd/kit/stageSpinner.h"

#include "quarnLib/quarnLib.h"

namespace quarn::cmd {

void StageSpinner::Start(const std::string& message) {
  Stop();
  lib::NewSpinnerStop();
  lib::StartSpinner(message);
  running_ = true;
}

void StageSpinner::Stop() {
  if (!running_) return;
  running_ = false;
  lib::SpinnerStop()->Send();
}

}  // namespace quarn::cmd
