// LensScout: the discovery library the camera finder loads. Its object lives
// from the library's load to its unload.
#include <exception>

#include "detection.h"
#include "foundation/export.h"
#include "platform/paths.h"

namespace {

discovery::DiscoveryLibrary& Library() {
    static discovery::DiscoveryLibrary library(discovery::DetectionSettings{
        platform::ExecutableFolder(), discovery::ProbeNetwork::FromEnvironment(),
        std::chrono::seconds(30)});
    return library;
}

// Made when the library is loaded.
const bool kCreated = (Library(), true);

}  // namespace

MOVARA_EXPORT void* Init() {
    try {
        return Library().Init();
    } catch (const std::exception&) {
        return nullptr;
    }
}

MOVARA_EXPORT void Reset() {
    Library().Reset();
}

MOVARA_EXPORT int Detect() {
    try {
        return Library().Detect();
    } catch (const std::exception&) {
        return 0;
    }
}

MOVARA_EXPORT void* GetIPItemList() {
    return Library().Items();
}

MOVARA_EXPORT void* GetIPDetailList() {
    return Library().Details();
}
