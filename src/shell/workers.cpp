/*
 * Runs queued tasks in first-in, first-out order on threads started by the constructor. spawn
 * feeds the queue that loop empties, and one mutex guards the queue, running count and stop flag.
 */
#include "shell/workers.hpp"

#include <algorithm>

namespace qs {

Workers::Workers(unsigned threads) {
    // An unknown core count reads as 0 and gives 16 threads; 12 cores give 24.
    if (threads == 0) {
        // Commands block on SQLite locks and file I/O, so keep more threads
        // than cores; the pool's 10 connections bound the database side.
        threads = std::max(16u, 2 * std::thread::hardware_concurrency());
    }
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

Workers::~Workers() {
    {
        std::lock_guard g(mutex_);
        // Set under the lock so a worker about to wait cannot miss the wake-up.
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void Workers::spawn(std::function<void()> task) {
    {
        std::lock_guard g(mutex_);
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void Workers::drain() {
    std::unique_lock lk(mutex_);
    // Calling this from a task would block forever, since that task keeps running_ above 0.
    idle_cv_.wait(lk, [&] { return queue_.empty() && running_ == 0; });
}

void Workers::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lk(mutex_);
            cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
            // Empty here means stopping, so queued tasks still run first.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
            // Counted under the lock that popped it, so drain never overlooks a task in flight.
            ++running_;
        }
        task();
        {
            std::lock_guard g(mutex_);
            --running_;
            if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
        }
    }
}

}  // namespace qs
