#pragma once

#include <functional>

namespace norvane {

// Seconds on a clock that never goes back, from an arbitrary start: what the launch's timed steps
// run on unless a test gives them a clock it steps.
using SecondsClock = std::function<double()>;
SecondsClock steadySecondsClock();

}  // namespace norvane
