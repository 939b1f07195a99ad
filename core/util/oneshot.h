#pragma once
// One-shot reply: a request carries the sending end, the caller blocks on the
// receiving end. If the serving thread drops the request without answering,
// the caller gets nothing instead of waiting for ever.
#include <optional>
#include <utility>

#include "core/util/channel.h"

namespace vox {

template <class T>
class ReplySender {
public:
    ReplySender() = default;
    explicit ReplySender(Sender<T> inner) : inner_(std::move(inner)) {}
    // False when the caller stopped waiting.
    bool send(T value) {
        Sender<T> once = std::move(inner_);
        return once.send(std::move(value));
    }

private:
    Sender<T> inner_;
};

template <class T>
class ReplyReceiver {
public:
    explicit ReplyReceiver(Receiver<T> inner) : inner_(std::move(inner)) {}
    std::optional<T> recv() { return inner_.recv(); }

private:
    Receiver<T> inner_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
    auto [tx, rx] = make_channel<T>();
    return {ReplySender<T>(std::move(tx)), ReplyReceiver<T>(std::move(rx))};
}

}  // namespace vox
