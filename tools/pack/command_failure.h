// How a packer command ends that did not succeed.
#pragma once

#include "payload/failure.h"

namespace pack {
using namespace payload;

// main prints the failure and ends with `status`: 2 for a refusal of what was asked (as for
// a wrong option), 1 for anything else.
struct CommandFailure {
  Failure failure;
  int status = 1;
};

using CommandOutcome = Expected<void, CommandFailure>;

}  // namespace pack
