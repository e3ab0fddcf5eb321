// What memory the machine and the process may have, for the receive views'
// budget. Platform code: one implementation file per platform.
#pragma once

#include <cstdint>

namespace kivo {

// The machine's physical memory in bytes; 0 when it cannot be told.
uint64_t physicalMemory();
// The process's address-space limit in bytes; 0 when none is set.
uint64_t addressSpaceLimit();

} // namespace kivo
