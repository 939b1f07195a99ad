#include "core/util/turn_order.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace vox {
namespace {

using namespace std::chrono_literals;

// Holders that become ready in the reverse order of their numbers still act
// in the order of their numbers; each acts only after the one before left.
TEST(TurnOrder, TurnsFollowTheNumbersNotTheArrival) {
    TurnOrder order;
    for (uint64_t number : {3, 5, 9}) order.enter(number);
    std::mutex mutex;
    std::vector<uint64_t> acted;
    std::vector<std::thread> holders;
    for (uint64_t number : {9, 5, 3}) {
        holders.emplace_back([&, number] {
            TurnOrder::Ticket ticket(order, number);
            ticket.wait_turn();
            std::lock_guard lock(mutex);
            acted.push_back(number);
        });
        std::this_thread::sleep_for(10ms);  // a later start only makes the test harder
    }
    for (std::thread& holder : holders) holder.join();
    EXPECT_EQ(acted, (std::vector<uint64_t>{3, 5, 9}));
}

TEST(TurnOrder, LeavingWithoutATurnFreesTheNext) {
    TurnOrder order;
    order.enter(1);
    order.enter(2);
    { TurnOrder::Ticket failed(order, 1); }  // ended before its turn, as a job whose engine failed
    order.wait_turn(2);                      // returns at once
    order.leave(2);
    order.leave(2);  // leaving twice changes nothing
    // A number that never entered waits only for smaller ones that did.
    order.enter(4);
    order.wait_turn(3);
    order.wait_turn(4);
    order.leave(4);
    order.wait_turn(7);
}

}  // namespace
}  // namespace vox
