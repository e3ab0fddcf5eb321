// Gives the heap pages that are free again back to the system. After the
// views are cleared most of the heap is free, but the allocator keeps it
// resident unless asked.
#pragma once

namespace kivo {

void returnFreeMemory();

} // namespace kivo
