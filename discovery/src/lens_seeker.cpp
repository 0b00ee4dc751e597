// LensSeeker: the camera finder program. The hub creates the two shared
// memories, writes state 0 and starts the finder in its own folder; the
// finder runs the discovery library's detection once and hands the results
// over through the memories.
#include <cstdio>
#include <exception>

#include "finder_results.h"
#include "hub/finder_records.h"
#include "platform/dynlib.h"
#include "platform/paths.h"

namespace {

using VoidFn = void* (*)();
using ResetFn = void (*)();
using DetectFn = int (*)();

int FinderMain() {
    namespace fm = finder_memory;
    // A memory that does not exist is simply not written.
    platform::SharedMemoryBlock itemMemory, detailMemory;
    itemMemory.Open(fm::kItemsName, fm::kBytes);
    detailMemory.Open(fm::kDetailsName, fm::kBytes);

    std::string error;
    const auto library =
        platform::DynamicLibrary::Open(platform::ExecutableFolder() / "LensScout.so", &error);
    if (!library) {
        std::fprintf(stderr, "LensSeeker: %s\n", error.c_str());
        return 0;
    }
    const auto init = library->Function<VoidFn>("Init");
    const auto reset = library->Function<ResetFn>("Reset");
    const auto detect = library->Function<DetectFn>("Detect");
    const auto itemList = library->Function<VoidFn>("GetIPItemList");
    const auto detailList = library->Function<VoidFn>("GetIPDetailList");
    if (!init || !reset || !detect || !itemList || !detailList) {
        std::fprintf(stderr, "LensSeeker: LensScout.so lacks a function\n");
        return 0;
    }
    init();
    itemMemory.WriteWord(fm::kStateOffset, fm::kStateSearching);
    detect();
    discovery::WriteFinderResults(*static_cast<IndexedList*>(itemList()),
                                  *static_cast<IndexedList*>(detailList()), itemMemory,
                                  detailMemory);
    return 0;
}

}  // namespace

int main() {
    try {
        return FinderMain();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "LensSeeker: %s\n", error.what());
        return 1;
    }
}
