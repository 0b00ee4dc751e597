#pragma once
// The skin library bound as a host binds it and showing the test skin, for
// the checks that run on a real X server.

#include <cstring>
#include <memory>
#include <string>

#include "hub/messages_skin.h"
#include "hub/outlet.h"
#include "platform/dynlib.h"
#include "skin/records.h"

namespace skintest {

// Kept in one place for the library's lifetime: the library holds on to
// the host's record.
struct BoundSkin {
    std::unique_ptr<platform::DynamicLibrary> library;
    OutletRecord out{};
    OutletCallbackRecord host{};

    MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return out.dispatcher(message, p1, p2);
    }
};

// Null when the library cannot be loaded.
inline std::unique_ptr<BoundSkin> ShowTestSkin() {
    auto skin = std::make_unique<BoundSkin>();
    skin->library = platform::DynamicLibrary::Open(std::string(DIST_DIR) + "/PelkSkin.so");
    if (!skin->library) return nullptr;
    skin->library->Function<MsgOutletFn>("MsgOutlet")(&skin->out, &skin->host);
    SkinPaths paths{};
    std::strncpy(paths.folder, TEST_SKIN_DIR, sizeof paths.folder - 1);
    std::strncpy(paths.fileName, "UIInfo.txt", sizeof paths.fileName - 1);
    skin->Send(SKIN_MSG_CREATE_UI, reinterpret_cast<MsgArg>(&paths));
    return skin;
}

}  // namespace skintest
