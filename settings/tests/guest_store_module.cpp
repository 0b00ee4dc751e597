// A viewing station's store for the tests: an SV_ library that reports no
// kind, so a hub started in that mode binds it, and answers only with the
// recording store's disk manager, whose paths live in "DiskInfo.txt" of the
// library's own folder.
#include <dlfcn.h>

#include <filesystem>
#include <memory>

#include "foundation/export.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/disk_space.h"
#include "store/disk_manager.h"

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace {

std::unique_ptr<DiskManager> g_disks;

std::filesystem::path OwnFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&MsgOutlet), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return std::filesystem::path(info.dli_fname).parent_path();
}

MsgArg Dispatch(std::int32_t message, MsgArg, MsgArg) {
    switch (message) {
        case SV_MSG_INIT:
            g_disks = std::make_unique<DiskManager>(OwnFolder(), platform::SystemDiskSpace());
            g_disks->Load();
            return 0;
        case SV_MSG_EXIT:
            g_disks.reset();
            return 0;
        case SV_MSG_GET_DISK_MANAGER:
            return reinterpret_cast<MsgArg>(g_disks.get());
        default:
            return 0;
    }
}

}  // namespace

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord*) {
    if (first == nullptr) return nullptr;
    first->dispatcher = Dispatch;
    return first;
}
