// The byte budget shared by the second format's encoders: shares wait while they do not fit,
// one larger than the budget is granted alone, and shares may be given back in parts.

#include "platform/memory_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tlm {
namespace {

TEST(MemoryGateTest, ASharePassesOnlyWhenItFitsOrNothingIsTaken) {
  MemoryGate gate(100);
  gate.Take(60);
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    gate.Take(50);  // 110 > 100: waits
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken);
  gate.Give(20);  // 40 + 50 fit
  waiter.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(gate.Taken(), 90u);
  gate.Give(90);
  gate.Take(500);  // larger than the budget, alone
  EXPECT_EQ(gate.Peak(), 500u);
  gate.Give(500);
  EXPECT_EQ(gate.Taken(), 0u);
}

}  // namespace
}  // namespace tlm
