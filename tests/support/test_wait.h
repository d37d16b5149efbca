// Polls a condition until it holds or the time is up; for tests whose
// threads give no signal to wait on.
#pragma once

#include <chrono>
#include <thread>

namespace arbel_test {

template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit,
              std::chrono::milliseconds step = std::chrono::milliseconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace arbel_test
