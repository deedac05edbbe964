#pragma once
// A plain machine word shared between the runtime's timer thread, the worker thread and the
// worker's SIGALRM handler. Each side only needs to see the other's latest value within a tick,
// so loads and stores are relaxed; lock-free atomics are also safe to touch from a signal handler.

#include <atomic>

template <typename T>
class SHARED_WORD {
public:
    constexpr SHARED_WORD() : value_(T()) {}
    constexpr SHARED_WORD(T v) : value_(v) {}  // NOLINT: reads like the plain word it stands for
    SHARED_WORD(const SHARED_WORD& other) : value_(other.load()) {}
    SHARED_WORD& operator=(const SHARED_WORD& other) {
        store(other.load());
        return *this;
    }
    SHARED_WORD& operator=(T v) {
        store(v);
        return *this;
    }
    operator T() const { return load(); }  // NOLINT: used wherever the plain word was read

    T load() const { return value_.load(std::memory_order_relaxed); }
    void store(T v) { value_.store(v, std::memory_order_relaxed); }

private:
    std::atomic<T> value_;
};
