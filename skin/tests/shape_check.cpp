// Shows the test skin's shaped panel on a real X server and asks the X server
// (through xwininfo) which shape the window has. Run by xvfb_check.sh.

#include <QApplication>
#include <QWidget>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "bound_skin.h"
#include "skin/control_ids.h"
#include "test_support.h"

namespace {

// "  Window shape extents:  61x61+18+2": width and height after the label.
bool Extents(const std::string& text, const char* label, int* w, int* h) {
    std::size_t at = text.find(label);
    if (at == std::string::npos) return false;
    int x = 0, y = 0;
    return std::sscanf(text.c_str() + at + std::strlen(label), " %dx%d+%d+%d", w, h, &x, &y) == 4;
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto skin = skintest::ShowTestSkin();
    if (!skin) return 2;
    SkinPoint at{100, 100};
    skin->Send(SKIN_MSG_MOVE_WINDOW, WIN_WIN0, reinterpret_cast<MsgArg>(&at));
    auto* panel = reinterpret_cast<QWidget*>(skin->Send(SKIN_MSG_GET_WINDOW, WIN_WIN0));
    auto* main = reinterpret_cast<QWidget*>(skin->Send(SKIN_MSG_GET_MAIN_WINDOW));
    if (panel == nullptr || main == nullptr) return 3;
    for (int i = 0; i < 20; ++i) app.processEvents();
    QApplication::sync();
    const std::string panelInfo =
        skintest::RunCommand("xwininfo -shape -id " + std::to_string(panel->winId()));
    const std::string mainInfo =
        skintest::RunCommand("xwininfo -shape -id " + std::to_string(main->winId()));
    std::printf("%s\n%s\n", panelInfo.c_str(), mainInfo.c_str());
    int w = 0, h = 0;
    // The panel is 96 x 64 and cut to a disc of radius 30; WIN_MAIN has no region.
    const bool shaped = Extents(panelInfo, "Window shape extents:", &w, &h) && w <= 64 && h <= 64 &&
                        w >= 58 && h >= 58;
    const bool plain = mainInfo.find("No window shape defined") != std::string::npos;
    std::printf("panel shape %dx%d, main window %s\n", w, h, plain ? "unshaped" : "shaped");
    skin->Send(SKIN_MSG_DESTROY_UI);
    return shaped && plain ? 0 : 1;
}
