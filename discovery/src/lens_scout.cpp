// LensScout: the discovery library the camera finder loads. Its object lives
// from the library's load to its unload.
#include "detection.h"
#include "foundation/boundary.h"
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
    return reinterpret_cast<void*>(foundation::Guarded(
        {"LensScout", 0, "Init"}, 0, [] { return reinterpret_cast<MsgArg>(Library().Init()); }));
}

MOVARA_EXPORT void Reset() {
    Library().Reset();
}

MOVARA_EXPORT int Detect() {
    return static_cast<int>(foundation::Guarded(
        {"LensScout", 0, "Detect"}, 0, [] { return static_cast<MsgArg>(Library().Detect()); }));
}

MOVARA_EXPORT void* GetIPItemList() {
    return Library().Items();
}

MOVARA_EXPORT void* GetIPDetailList() {
    return Library().Details();
}
