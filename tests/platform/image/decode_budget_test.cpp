#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/image/decode_budget.hpp"
#include "support/polling.hpp"

namespace tavik::platform {
namespace {

using testing::eventually;

// A request made on a thread of its own, which may wait; the outcome is read
// once the thread has ended. A request still waiting when the test ends (a
// failed test) is stopped rather than left to hang the run.
class Request {
 public:
  Request(DecodeBudget& budget, std::uint64_t bytes)
      : thread_([this, &budget, bytes, stop = stopping_.get_token()] {
          outcome_.emplace(budget.reserve(bytes, stop));
          answered_ = true;
        }) {}
  ~Request() {
    stopping_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  void stop() { stopping_.request_stop(); }
  bool answered() const { return answered_; }
  Result<DecodeReservation, std::string>& outcome() {
    if (thread_.joinable()) thread_.join();
    return *outcome_;
  }

 private:
  std::stop_source stopping_;
  std::optional<Result<DecodeReservation, std::string>> outcome_;
  std::atomic<bool> answered_{false};
  std::thread thread_;
};

TEST(DecodeBudget, GrantsWhatFitsAndMakesTheRestWaitTheirTurn) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> held;  // reserved first, in this order
    std::uint64_t asked;
    bool waits;
    std::uint64_t granted;  // what the request takes once its turn comes
  };
  const std::vector<Case> cases = {
      {"an empty budget grants at once", {}, 400, false, 400},
      {"fits beside what is held", {300, 300}, 400, false, 400},
      {"fills the budget exactly", {600}, 400, false, 400},
      {"one byte over waits", {601}, 400, true, 400},
      {"nothing left waits even for nothing more than the rest", {1000}, 1, true, 1},
      {"larger than the whole budget runs alone", {1}, 5000, true, 1000},
      {"larger than the whole budget on an empty one", {}, 5000, false, 1000},
      {"nothing asked never waits", {1000}, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeBudget budget(1000);
    std::vector<DecodeReservation> held;
    for (std::uint64_t bytes : c.held) {
      auto reserved = budget.reserve(bytes, {});
      ASSERT_TRUE(reserved.ok());
      held.push_back(std::move(reserved).value());
    }
    Request request(budget, c.asked);
    if (c.waits) {
      ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
      EXPECT_FALSE(request.answered());
      held.clear();
    } else {
      ASSERT_TRUE(eventually([&] { return request.answered(); }));
    }
    auto& outcome = request.outcome();
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    DecodeReservation granted = std::move(outcome).value();
    EXPECT_EQ(granted.bytes(), c.granted);
    EXPECT_EQ(budget.waiting(), 0u);
    held.clear();
    EXPECT_EQ(budget.in_use(), c.granted);
    granted = DecodeReservation();
    EXPECT_EQ(budget.in_use(), 0u);
  }
}

TEST(DecodeBudget, AWaitingRequestProceedsWhenEnoughIsGivenBack) {
  DecodeBudget budget(1000);
  DecodeReservation first = budget.reserve(600, {}).value();
  DecodeReservation second = budget.reserve(300, {}).value();
  Request waiting(budget, 500);
  ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
  // 300 back leaves 400 free: still not enough.
  second = DecodeReservation();
  EXPECT_EQ(budget.waiting(), 1u);
  EXPECT_FALSE(waiting.answered());
  first = DecodeReservation();
  auto& outcome = waiting.outcome();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(budget.in_use(), 500u);
}

TEST(DecodeBudget, ALaterSmallRequestDoesNotPassAWaitingLargeOne) {
  DecodeBudget budget(1000);
  DecodeReservation held = budget.reserve(600, {}).value();
  Request large(budget, 900);
  ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
  // 100 would fit beside the 600, but the large request came first.
  Request small(budget, 100);
  ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
  EXPECT_FALSE(small.answered());
  EXPECT_EQ(budget.in_use(), 600u);
  held = DecodeReservation();
  auto& large_outcome = large.outcome();
  ASSERT_TRUE(large_outcome.ok());
  auto& small_outcome = small.outcome();
  ASSERT_TRUE(small_outcome.ok());
  EXPECT_EQ(budget.in_use(), 1000u);
}

TEST(DecodeBudget, AStopRequestEndsTheWaitWithAnErrorAndLeavesTheLine) {
  DecodeBudget budget(1000);
  DecodeReservation held = budget.reserve(1000, {}).value();
  Request first(budget, 800);
  Request second(budget, 800);
  ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
  first.stop();
  second.stop();
  for (auto* request : {&first, &second}) {
    auto& outcome = request->outcome();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "stopped while waiting for memory to decode in");
  }
  EXPECT_EQ(budget.waiting(), 0u);
  EXPECT_EQ(budget.in_use(), 1000u);
  // The ones that left hold no place: the next request goes in as soon as
  // the memory is back.
  held = DecodeReservation();
  auto next = budget.reserve(1000, {});
  ASSERT_TRUE(next.ok());
}

TEST(DecodeBudget, AStoppedRequestBehindTheFirstLetsTheOneAfterItThrough) {
  DecodeBudget budget(1000);
  DecodeReservation held = budget.reserve(700, {}).value();
  Request large(budget, 900);
  ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
  Request small(budget, 300);
  ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
  // Once the large request leaves, the small one is first and fits.
  large.stop();
  EXPECT_FALSE(large.outcome().ok());
  auto& small_outcome = small.outcome();
  ASSERT_TRUE(small_outcome.ok());
  EXPECT_EQ(budget.in_use(), 1000u);
}

}  // namespace
}  // namespace tavik::platform
