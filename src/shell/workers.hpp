// The task runtime: a fixed set of worker threads that run command calls.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qs {

class Workers {
public:
    explicit Workers(unsigned threads = 0);
    ~Workers();  // finishes queued tasks, then joins
    Workers(const Workers&) = delete;

    void spawn(std::function<void()> task);
    // Waits until every task spawned so far has finished.
    void drain();

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace qs
