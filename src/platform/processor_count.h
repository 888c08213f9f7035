// How many processors this process may run on.
#pragma once

namespace kumv::platform {

// The processors the process is allowed to run on (its affinity, as set by
// taskset or a container's CPU set), at least 1; the machine's count where
// the system cannot tell.
unsigned availableProcessors();

}  // namespace kumv::platform
