#include "main/secrets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace tarvik::app {
namespace {

// Without a session bus (and nothing to start one from) every call answers at once that
// there is no service; the keyring on a private bus is tested by tests/ai.
TEST(Secrets, WithoutASessionBusNothingIsStoredAndNothingHangs) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(secret_store(kOtherAiKeyItem, "test", "value"));
  EXPECT_EQ(secret_lookup(kOtherAiKeyItem).state, SecretLookup::State::Unavailable);
  EXPECT_FALSE(secret_clear(kOtherAiKeyItem));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(Secrets, TasksAreWaitedFor) {
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i)
    run_secret_task([&done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++done;
    });
  wait_for_secret_tasks();
  EXPECT_EQ(done.load(), 4);
}

}  // namespace
}  // namespace tarvik::app
