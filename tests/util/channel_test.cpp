#include "core/util/channel.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/util/oneshot.h"

namespace vox {
namespace {

TEST(Channel, DeliversInOrderAcrossThreads) {
    auto [tx, rx] = make_channel<int>();
    std::thread producer([tx = std::move(tx)] {
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(i));
    });
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(rx.recv(), i);
    producer.join();
    EXPECT_EQ(rx.recv(), std::nullopt) << "closed once every sender is gone";
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    { Receiver<int> gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
}

TEST(Channel, QueuedValuesOutliveTheSenders) {
    auto [tx, rx] = make_channel<int>();
    tx.send(7);
    { Sender<int> gone = std::move(tx); }
    EXPECT_EQ(rx.recv(), 7);
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_TRUE(rx.disconnected());
}

TEST(Channel, RecvForTimesOut) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5)), std::nullopt);
    EXPECT_FALSE(rx.disconnected());
}

TEST(Reply, DroppedRequestGivesNothing) {
    auto [reply, answer] = make_reply<int>();
    { ReplySender<int> dropped = std::move(reply); }
    EXPECT_EQ(answer.recv(), std::nullopt);
}

TEST(Reply, AnswerArrivesFromAnotherThread) {
    auto [reply, answer] = make_reply<std::string>();
    std::thread server([reply = std::move(reply)]() mutable { reply.send("fertig"); });
    EXPECT_EQ(answer.recv(), "fertig");
    server.join();
}

}  // namespace
}  // namespace vox
