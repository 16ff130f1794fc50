// The one way worker threads talk to the UI thread: an unbounded many-to-one queue. Sending
// never blocks; it fails only once the receiving end is gone, and then the sender stops.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zumbra {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::deque<T> queue;
    bool receiver_alive = true;
};

template <class T>
struct Sender {
    std::shared_ptr<ChannelState<T>> state;

    // Queues the value; false when the receiver has gone away.
    bool send(T value) const {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_alive) return false;
        state->queue.push_back(std::move(value));
        return true;
    }
};

template <class T>
struct Receiver {
    std::shared_ptr<ChannelState<T>> state;

    Receiver() = default;
    explicit Receiver(std::shared_ptr<ChannelState<T>> s) : state(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state = std::move(other.state);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The oldest queued value, without waiting.
    std::optional<T> try_receive() {
        std::lock_guard lock(state->mutex);
        if (state->queue.empty()) return std::nullopt;
        T value = std::move(state->queue.front());
        state->queue.pop_front();
        return value;
    }

    void close() {
        if (!state) return;
        std::lock_guard lock(state->mutex);
        state->receiver_alive = false;
        state->queue.clear();
    }
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<ChannelState<T>>();
    return {Sender<T>{state}, Receiver<T>(state)};
}

}  // namespace zumbra
