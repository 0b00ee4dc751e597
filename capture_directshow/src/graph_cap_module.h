#pragma once
// The module's dispatcher and where its devices come from.

#include <cstdint>

#include "ds_video_cap.h"
#include "foundation/msg_arg.h"

namespace capture {

// The devices of the system the module was built for: V4L2 nodes in the
// recorder, synthetic devices in a test build.
DeviceLister SystemDeviceLister();

MsgArg ModuleDispatch(std::int32_t message, MsgArg p1, MsgArg p2) noexcept;

}  // namespace capture
