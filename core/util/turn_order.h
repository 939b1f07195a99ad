#pragma once
// Lets numbered holders take turns in the order of their numbers, whatever
// order they arrive in: a holder's turn comes once every smaller number that
// entered has left. A number that never entered waits only for those that did.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace vox {

class TurnOrder {
public:
    void enter(uint64_t number);
    void wait_turn(uint64_t number);
    void leave(uint64_t number);

    // Leaves when destroyed, so that no path out of a turn holds up the rest.
    class Ticket {
    public:
        Ticket(TurnOrder& order, uint64_t number) : order_(order), number_(number) {}
        ~Ticket() { order_.leave(number_); }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        void wait_turn() { order_.wait_turn(number_); }

    private:
        TurnOrder& order_;
        uint64_t number_;
    };

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<uint64_t> entered_;
};

}  // namespace vox
