#pragma once
// The hub library copied into a test folder with the modules a test chooses,
// started in a mode and reached through its route message, as the host does.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "hub/messages.h"
#include "hub/outlet.h"
#include "platform/dynlib.h"
#include "test_support/temp_folder.h"

namespace settings {

class HubInFolder {
public:
    explicit HubInFolder(const char* prefix) : m_folder(prefix) {}
    ~HubInFolder() { Stop(); }

    const std::filesystem::path& Folder() const { return m_folder.Path(); }
    void Copy(const std::filesystem::path& library, const char* name) {
        std::filesystem::copy_file(library, Folder() / name);
    }

    // Binds the hub and runs both initialisation steps in the mode.
    void Start(std::int32_t mode) {
        std::string error;
        m_hub = platform::DynamicLibrary::Open(Folder() / "HubRelay.so", &error);
        ASSERT_TRUE(m_hub) << error;
        auto outlet = m_hub->Function<MsgOutletFn>("MsgOutlet");
        ASSERT_NE(outlet, nullptr);
        m_first = OutletRecord{};
        m_second.callback = [](std::int32_t, MsgArg, MsgArg) -> MsgArg { return 0; };
        ASSERT_EQ(outlet(&m_first, &m_second), &m_first);
        ASSERT_EQ(m_first.dispatcher(HUB_MSG_INIT, 0, mode), 0);
        ASSERT_EQ(m_first.dispatcher(HUB_MSG_INIT_REST, 0, 0), 0);
    }
    void Stop() {
        if (m_first.dispatcher != nullptr) m_first.dispatcher(HUB_MSG_EXIT, 0, 0);
        m_first.dispatcher = nullptr;
        m_hub.reset();
    }
    MsgArg Route(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        RouteRecord record{category, message, p1, p2};
        return m_first.dispatcher(HUB_MSG_ROUTE, reinterpret_cast<MsgArg>(&record), 0);
    }

private:
    testsupport::TempFolder m_folder;
    std::unique_ptr<platform::DynamicLibrary> m_hub;
    OutletRecord m_first{};
    OutletCallbackRecord m_second{};
};

}  // namespace settings
