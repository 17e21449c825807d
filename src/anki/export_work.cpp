/*
 * Turns a step count into a rounded progress number within a given cap.
 */
#include "anki/export_work.h"

#include <algorithm>
#include <cmath>

namespace anki {

uint32_t step_progress(size_t x, float span, size_t n, float base, uint32_t cap) {
  float value = std::round(static_cast<float>(x) * span / static_cast<float>(std::max<size_t>(n, 1)) + base);
  // Must come before the cast: converting a float of -1 or less to uint32_t is undefined.
  if (value < 0.0f) value = 0.0f;
  return std::min(static_cast<uint32_t>(value), cap);
}

}  // namespace anki
