// The console spinner of one step of a host's deployment (copying the image,
// loading it, starting the container, ...).
#pragma once

#include <string>

namespace quarn::cmd {

// The console spinner of one stage; stopped at the latest when the stage's scope ends.
class StageSpinner {
 public:
  StageSpinner() = default;
  StageSpinner(const StageSpinner&) = delete;
  StageSpinner& operator=(const StageSpinner&) = delete;
  ~StageSpinner() { Stop(); }
  void Start(const std::string& message);
  void Stop();

 private:
  bool running_ = false;
};

}  // namespace quarn::cmd
