#pragma once

#include "worker/Worker.h"

namespace Kelstra::Tandrel::Tools {

// The functions of the demonstration worker:
// - Echo returns its parameters unchanged;
// - Add sums parameters of type "int" (64-bit) into one "int"; another type, a value that is not an
//   integer, or an overflow makes it throw;
// - Fail always throws.
void AddDemoFunctions(Worker & worker);

} // namespace Kelstra::Tandrel::Tools
