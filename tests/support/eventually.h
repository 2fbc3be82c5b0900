// Waiting for an effect that another task or process brings about after the
// call under test has returned.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Checks `done` every 20 ms until it holds (true) or `within` has passed
// (false).
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds within = std::chrono::seconds(15)) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
