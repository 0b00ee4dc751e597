#pragma once
// What every part of the toolkit reaches: the managers of the one
// SkinLibrary, the host's callback, and the guard that keeps objects alive
// while input is being dispatched.
//
// The host may rebuild or destroy the whole interface from inside one of its
// own callbacks (switching between the live and the playback screen does).
// Objects torn down while an input event or a callback is on the stack are
// therefore retired, not deleted: they are freed when the outermost dispatch
// returns.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/msg_arg.h"
#include "hub/outlet.h"

class QWidget;

namespace skin {

class SkinImageService;
class SkinWindowManager;
class SkinEventRouter;
class SkinCursorManager;
class ControlIdTable;
class TabOrderManager;
class SkinToolTip;
class HotKeyManager;

// Registry ids of the managers.
constexpr std::int32_t kTabOrderManagerId = 93;
constexpr std::int32_t kControlIdTableId = 94;
constexpr std::int32_t kHotKeyManagerId = 95;
constexpr std::int32_t kCursorManagerId = 96;
constexpr std::int32_t kToolTipId = 97;
constexpr std::int32_t kEventRouterId = 98;
constexpr std::int32_t kWindowManagerId = 99;
constexpr std::int32_t kImageServiceId = 100;

struct Toolkit {
    ControlIdTable* idTable = nullptr;
    SkinImageService* images = nullptr;
    SkinWindowManager* windows = nullptr;
    SkinEventRouter* router = nullptr;
    SkinCursorManager* cursors = nullptr;
    TabOrderManager* tabs = nullptr;
    SkinToolTip* toolTip = nullptr;
    HotKeyManager* hotKeys = nullptr;
};

// The managers of the current library; members are null while none exists.
Toolkit& CurrentToolkit();

// Calls the host's callback, if one is bound. Never throws.
MsgArg CallHost(std::int32_t message, MsgArg p1, MsgArg p2);
void SetHostRecord(OutletCallbackRecord* host);

// Reports a problem to the person at the screen or, while no interface is
// up (start-up, tests, kiosk), as one line on standard error. The texts are
// also kept for tests.
void ReportProblem(const std::string& text, const std::string& caption);
std::vector<std::string> TakeReportedProblems();
void SetInterfaceUp(bool up);

// Held by every entry point that can reach the host (input events, timer
// ticks, messages). While one is held, Retire only queues the deletion.
class DispatchGuard {
public:
    DispatchGuard();
    ~DispatchGuard();
    DispatchGuard(const DispatchGuard&) = delete;
    DispatchGuard& operator=(const DispatchGuard&) = delete;
    static bool Active();
};

// Runs the deletion now, or when the outermost DispatchGuard ends.
void Retire(std::function<void()> deletion);

template <typename T>
void RetireObject(std::unique_ptr<T> object) {
    T* raw = object.release();
    Retire([raw] { delete raw; });
}

// Deletes a widget now or, when one of its own event handlers is still
// running (busy), through Qt's deferred delete once that has returned.
void DeleteWidget(QWidget* widget, bool busy);

}  // namespace skin
