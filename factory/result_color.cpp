/*
 * Defines the shared result colour, which starts at 0, and its reset.
 */
#include "factory/result_color.h"

namespace factory {

std::atomic<ColorRef> ResultColor{0};

void ResetResultColor() {
  ResultColor.store(0);
}

}  // namespace factory
