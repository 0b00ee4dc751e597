// HostSurvey: the PC description for the host's trace, collected once by
// Init from the system's files, uname and the screens of the user interface.

#include <sys/utsname.h>

#include <QGuiApplication>
#include <QScreen>

#include "foundation/boundary.h"
#include "foundation/export.h"
#include "pc_survey.h"

MOVARA_EXPORT std::int32_t Init();
MOVARA_EXPORT const PcSysInfoRecord* GetPCSysInfo();

namespace {

PcSysInfoRecord g_record{};

sysinfo::RuntimeFacts CollectRuntime() {
    sysinfo::RuntimeFacts facts;
    struct utsname names {};
    if (uname(&names) == 0)
        facts.kernel = std::string(names.sysname) + " " + names.release + " " + names.machine;
    // Screens exist only with the user interface up and on its thread.
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) return facts;
    facts.graphics = "Qt " + std::string(qVersion()) + " (" +
                     QGuiApplication::platformName().toStdString() + ")";
    for (QScreen* screen : QGuiApplication::screens()) {
        sysinfo::DisplayFacts display;
        display.manufacturer = screen->manufacturer().toStdString();
        display.chip = (screen->name() + " " + screen->model()).trimmed().toStdString();
        const QSize size = screen->size();
        display.mode = std::to_string(size.width()) + " x " + std::to_string(size.height()) + " (" +
                       std::to_string(screen->depth()) + " bit) (" +
                       std::to_string(static_cast<int>(screen->refreshRate() + 0.5)) + "Hz)";
        facts.displays.push_back(display);
    }
    return facts;
}

}  // namespace

MOVARA_EXPORT std::int32_t Init() {
    return static_cast<std::int32_t>(foundation::Guarded({"HostSurvey", 0, "Init"}, 0, [] {
        sysinfo::SurveyPc("/", CollectRuntime(), g_record);
        return MsgArg{1};
    }));
}

MOVARA_EXPORT const PcSysInfoRecord* GetPCSysInfo() {
    return &g_record;
}
