/*
 * Copies the two lists into the shared memories as arrays of fixed-size records. Each memory gets
 * its records first and its count afterwards, so a count does not announce records still to be
 * written. The ready state goes into the item memory as the very last write; when that memory is
 * closed, no ready state is written.
 */
#include "finder_results.h"

#include <algorithm>
#include <cstring>

#include "hub/finder_records.h"

namespace discovery {

namespace fm = finder_memory;

void WriteFinderResults(IndexedList& items, IndexedList& details,
                        platform::SharedMemoryBlock& itemMemory,
                        platform::SharedMemoryBlock& detailMemory) {
    if (detailMemory.IsOpen()) {
        // A negative count is raised to 0 before the cast, since -1 as a size_t would be huge and
        // pass as a full list.
        const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(
            static_cast<std::size_t>(std::max(details.GetCount(), 0)), fm::kMaxDetails));
        for (std::uint32_t i = 0; i < count; ++i) {
            const void* detail = details.GetAt(i);
            detailMemory.Write(detail, fm::kDetailsOffset + i * sizeof(CamDetail),
                               sizeof(CamDetail));
        }
        detailMemory.WriteWord(fm::kDetailCountOffset, count);
    }
    if (itemMemory.IsOpen()) {
        const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(
            static_cast<std::size_t>(std::max(items.GetCount(), 0)), fm::kMaxItems));
        for (std::uint32_t i = 0; i < count; ++i) {
            // Slots have their own stride, so the bytes after the CamItem are sent as zeros.
            // CamItem must not outgrow kItemSlotBytes.
            std::uint8_t slot[fm::kItemSlotBytes] = {};
            std::memcpy(slot, items.GetAt(i), sizeof(CamItem));
            itemMemory.Write(slot, fm::kItemsOffset + i * fm::kItemSlotBytes, sizeof slot);
        }
        itemMemory.WriteWord(fm::kItemCountOffset, count);
        itemMemory.WriteWord(fm::kStateOffset, fm::kStateReady);
    }
}

}  // namespace discovery
