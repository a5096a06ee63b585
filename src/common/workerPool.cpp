/*
 * Runs per-host jobs on a bounded pool while keeping their console output in host order. Each job
 * writes into its own console::Capture. A printer thread makes capture i live, then waits on the
 * shared done flags (one mutex and one condition variable) before moving to i + 1. The worker
 * count comes from HostWorkers, which reads the environment once.
 */
#include "common/workerPool.h"

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/console.h"

namespace quarn {

size_t HostWorkers() {
  // The lambda runs once, on the first call, so later changes to the variable are ignored.
  static const size_t workers = [] {
    const char* v = std::getenv("QUARN_HOST_WORKERS");
    if (v == nullptr) return size_t{10};
    const std::string_view text(v);
    size_t n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    // Trailing text, a sign or zero all fall back to 10: "8x", "-1" and "0" each give 10.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n == 0) return size_t{10};
    return n;
  }();
  return workers;
}

void RunHostsInOrder(size_t count, const std::function<void(size_t)>& job) {
  const size_t workers = HostWorkers();
  if (workers <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::vector<std::unique_ptr<console::Capture>> captures;
  captures.reserve(count);
  // Every capture exists before the printer starts, so it can index any of them.
  for (size_t i = 0; i < count; ++i) captures.push_back(std::make_unique<console::Capture>());
  std::mutex mu;
  std::condition_variable cv;
  std::vector<bool> done(count, false);

  // The printer: each host's output in turn, as soon as the hosts before it are done.
  std::thread printer([&] {
    for (size_t i = 0; i < count; ++i) {
      captures[i]->GoLive();
      std::unique_lock<std::mutex> l(mu);
      cv.wait(l, [&] { return done[i]; });
    }
  });
  RunBoundedPool<bool>(count, workers, [&](size_t i) -> Result<bool> {
    {
      console::ScopedCapture scope(*captures[i]);
      try {
        job(i);
      } catch (...) {
        std::lock_guard<std::mutex> g(mu);
        done[i] = true;
        cv.notify_all();
        throw;
      }
    }
    // The flag is set only after the ScopedCapture has been destroyed, so the printer moves on
    // only once the job's capture scope has ended.
    std::lock_guard<std::mutex> g(mu);
    done[i] = true;
    cv.notify_all();
    return true;
  });
  // Joining here keeps captures, mu and done alive until the printer has passed every host.
  printer.join();
}

}  // namespace quarn
