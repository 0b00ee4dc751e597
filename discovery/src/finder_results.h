#pragma once
// Writing what the discovery library found into the hub's two shared
// memories: the details first, then the items and the ready state, so that
// both are complete when the hub sees the state. No more records are written
// than the memories hold; the counts say how many were.

#include "foundation/containers.h"
#include "platform/shared_memory.h"

namespace discovery {

// Either memory may be closed (the hub did not make it): it is not written.
void WriteFinderResults(IndexedList& items, IndexedList& details,
                        platform::SharedMemoryBlock& itemMemory,
                        platform::SharedMemoryBlock& detailMemory);

}  // namespace discovery
