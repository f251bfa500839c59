#pragma once

#include "Peer/Service.h"

namespace Kelstra::Tandrel::Tools {

// The functions of the demonstration service (`tandrel serve`, the demo, the tools' tests):
// - Echo returns its arguments unchanged, whatever their types;
// - Add sums any number of "int" arguments (64-bit) into one "int"; an argument of another type or a
//   text that is not an integer is refused as invalid_arguments, an overflow fails the call
//   (invocation_failed);
// - Fail always fails (invocation_failed, "Fail always fails").
void AddDemoFunctions(Peer::Service & service);

} // namespace Kelstra::Tandrel::Tools
