// The word through which the window steers the scanner, and the pass budget's "no limit".
// SearchDir.h describes the protocol.
#pragma once

#include <atomic>
#include <cstdint>

namespace ambrel {

using ScanState = std::atomic<int32_t>;
constexpr int32_t ScanStopping = -1;
constexpr int32_t ScanIdle = 0;
constexpr int32_t ScanRunning = 1;
constexpr int32_t ScanCurrent = 2;
constexpr int32_t ScanFromPath = 3;

// The budget meaning "no limit".
constexpr int32_t kNoBudgetLimit = 2147483647;

}  // namespace ambrel
