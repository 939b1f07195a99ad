#pragma once
// Unbounded many-producer channel with a closed state. The channel closes for
// receivers when every Sender is gone (after the queue drains) and for senders
// when the Receiver is gone; both ends learn of it instead of blocking for ever.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vox {

namespace detail {
template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
    Sender(const Sender& other) : core_(other.core_) { attach(); }
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiving end is gone (or this sender is empty).
    bool send(T value) const {
        if (!core_) return false;
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->queue.push_back(std::move(value));
        }
        core_->ready.notify_one();
        return true;
    }

    bool valid() const { return core_ != nullptr; }

private:
    void attach() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void detach() {
        if (!core_) return;
        bool last;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->senders == 0;
        }
        if (last) core_->ready.notify_all();
        core_.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        core_ = std::move(other.core_);
        return *this;
    }
    ~Receiver() { close(); }

    // Blocks for the next value; nothing once every sender is gone and the
    // queue is empty.
    std::optional<T> recv() {
        if (!core_) return std::nullopt;
        std::unique_lock lock(core_->mutex);
        core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
        return pop(lock);
    }

    // Like recv, but gives up after the timeout.
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!core_) return std::nullopt;
        std::unique_lock lock(core_->mutex);
        core_->ready.wait_for(lock, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
        return pop(lock);
    }

    std::optional<T> try_recv() {
        if (!core_) return std::nullopt;
        std::unique_lock lock(core_->mutex);
        return pop(lock);
    }

    // True when no sender is left: nothing more can arrive after the queue.
    bool disconnected() const {
        if (!core_) return true;
        std::lock_guard lock(core_->mutex);
        return core_->senders == 0;
    }

private:
    std::optional<T> pop(std::unique_lock<std::mutex>&) {
        if (core_->queue.empty()) return std::nullopt;
        T value = std::move(core_->queue.front());
        core_->queue.pop_front();
        return value;
    }
    void close() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->queue.clear();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace vox
