// The bounded worker pool: every item run once, results at their index, never
// more workers than asked for, a throwing job kept to its own item.
#include "common/workerPool.h"

#include <sstream>

#include "common/console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace quarn {
namespace {

TEST(RunBoundedPool, ResultsByIndexAndAtMostNWorkers) {
  std::atomic<int> running{0}, peak{0};
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::vector<Result<std::string>> out =
      RunBoundedPool<std::string>(200, 10, [&](size_t i) -> Result<std::string> {
        const int n = ++running;
        int p = peak.load();
        while (n > p && !peak.compare_exchange_weak(p, n)) {
        }
        {
          std::lock_guard<std::mutex> g(mu);
          threads.insert(std::this_thread::get_id());
        }
        // Later items finish sooner: arrival order differs from item order.
        std::this_thread::sleep_for(std::chrono::microseconds(200 - i));
        --running;
        if (i % 7 == 0) return NewError("item " + std::to_string(i));
        return std::to_string(i);
      });
  ASSERT_EQ(out.size(), 200u);
  for (size_t i = 0; i < out.size(); ++i) {
    if (i % 7 == 0) {
      ASSERT_FALSE(out[i].ok());
      EXPECT_EQ(out[i].error().Message(), "item " + std::to_string(i));
    } else {
      ASSERT_TRUE(out[i].ok());
      EXPECT_EQ(*out[i], std::to_string(i));
    }
  }
  EXPECT_LE(peak.load(), 10);
  EXPECT_GT(peak.load(), 1);
  EXPECT_LE(threads.size(), 10u);  // a fixed set of workers, not a thread per item
}

TEST(RunBoundedPool, ThrowingJobIsItsItemsErrorAndEdgeCounts) {
  std::vector<Result<int>> out = RunBoundedPool<int>(4, 2, [](size_t i) -> Result<int> {
    if (i == 1) throw std::bad_alloc();
    if (i == 2) throw std::runtime_error("broken");
    return static_cast<int>(i);
  });
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(*out[0], 0);
  EXPECT_FALSE(out[1].ok());
  EXPECT_EQ(out[2].error().Message(), "broken");
  EXPECT_EQ(*out[3], 3);

  EXPECT_TRUE(RunBoundedPool<int>(0, 10, [](size_t) -> Result<int> { return 1; }).empty());
  // Zero workers asked for: one still runs.
  std::vector<Result<int>> one = RunBoundedPool<int>(3, 0, [](size_t i) -> Result<int> { return int(i); });
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(*one[2], 2);
}

// Hosts that finish in reverse order still print in host order, every way of
// writing included (Print, Out(), a spinner's piped texts); a host that waits for
// its turn on the console gets it only once every earlier host was printed.
TEST(RunHostsInOrder, OutputInHostOrderAndTurnsForPrompts) {
  std::ostringstream out;
  std::istringstream in;
  console::ScopedStreams streams(&in, &out);
  constexpr size_t kHosts = 6;
  auto job = [&](size_t i, bool prompt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * (kHosts - i)));
    console::Print("host " + std::to_string(i) + " first\n");
    console::Out() << "host " << i << " stream\n" << std::flush;
    if (prompt && i == 3) {
      console::AwaitConsoleTurn();
      console::Print(out.str().find("host 2 done") != std::string::npos ? "turn after 2\n" : "turn early\n");
    }
    console::Spinner spin(
        {"working ", true, "", "start " + std::to_string(i) + "\n", "done " + std::to_string(i) + "\n"});
    spin.Start();
    spin.Stop();
    console::Print("host " + std::to_string(i) + " done\n");
  };
  std::string expected;
  for (size_t i = 0; i < kHosts; ++i) {
    const std::string n = std::to_string(i);
    expected += "host " + n + " first\nhost " + n + " stream\n";
    if (i == 3) expected += "turn after 2\n";
    expected += "start " + n + "\ndone " + n + "\nhost " + n + " done\n";
  }
  ASSERT_GT(HostWorkers(), 1u);
  RunHostsInOrder(kHosts, [&](size_t i) { job(i, true); });
  EXPECT_EQ(out.str(), expected);

  // A throwing job ends its host's turn: the hosts after it still print.
  out.str("");
  RunHostsInOrder(3, [&](size_t i) {
    console::Print(std::to_string(i));
    if (i == 1) throw std::runtime_error("gone");
  });
  EXPECT_EQ(out.str(), "012");
}

}  // namespace
}  // namespace quarn
