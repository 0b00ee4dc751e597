#pragma once
// The toolkit as a host sees it: PelkSkin.so loaded and bound through
// MsgOutlet, driven by skin messages, with QTest input on the offscreen
// platform and the host's callbacks recorded.

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTest>
#include <QTimerEvent>
#include <QWidget>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub/messages_skin.h"
#include "hub/outlet.h"
#include "platform/dynlib.h"
#include "skin/records.h"

namespace skintest {

struct Call {
    std::int32_t message;
    MsgArg p1;
    MsgArg p2;
    bool operator==(const Call&) const = default;
};

inline std::vector<Call> g_calls;
inline std::function<void(const Call&)> g_onCall;
// Tool-tip text requests, and the text the host answers them with.
inline std::vector<Call> g_stringRequests;
inline std::string g_tipText;

inline MsgArg HostCallback(std::int32_t message, MsgArg p1, MsgArg p2) {
    const Call call{message, p1, p2};
    if (message == SKIN_MSG_GET_STRING) {
        g_stringRequests.push_back(call);
        return g_tipText.empty() ? 0 : reinterpret_cast<MsgArg>(g_tipText.c_str());
    }
    if (message != SKIN_MSG_WINDOW_POS_CHANGED) g_calls.push_back(call);
    if (g_onCall) g_onCall(call);
    return 0;
}

// The toolkit's 100 ms ticks (the tool tip's delay, the caret's blink) reach
// its windows only when a test sends them, so that a busy machine letting
// time pass between two steps of a test cannot change what the test sees.
class HeldTicks : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        return event->type() == QEvent::Timer && receiver->isWidgetType() && !m_sending;
    }
    // Delivers `count` ticks of every timer of every top-level window.
    void Tick(int count) {
        for (int i = 0; i < count; ++i) {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(window);
                for (const auto& timer : timers) {
                    QTimerEvent tick(timer.timerId);
                    m_sending = true;
                    QApplication::sendEvent(window, &tick);
                    m_sending = false;
                }
            }
        }
    }

private:
    bool m_sending = false;
};

class SkinUi : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::instance()->installEventFilter(&m_ticks);
        std::string error;
        m_library = platform::DynamicLibrary::Open(std::string(DIST_DIR) + "/PelkSkin.so", &error);
        ASSERT_NE(m_library, nullptr) << error;
        auto outlet = m_library->Function<MsgOutletFn>("MsgOutlet");
        ASSERT_NE(outlet, nullptr);
        m_host.callback = HostCallback;
        ASSERT_EQ(outlet(&m_out, &m_host), &m_out);
        ASSERT_NE(m_out.dispatcher, nullptr);
        g_calls.clear();
        g_stringRequests.clear();
        g_tipText.clear();
        g_onCall = nullptr;
    }
    void TearDown() override {
        g_onCall = nullptr;
        if (m_out.dispatcher != nullptr) Send(SKIN_MSG_DESTROY_UI);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::instance()->removeEventFilter(&m_ticks);
    }

    MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_out.dispatcher(message, p1, p2);
    }
    template <typename T>
    MsgArg Send(std::int32_t message, MsgArg p1, const T* record) {
        return Send(message, p1, reinterpret_cast<MsgArg>(record));
    }

    void Create(const std::string& folder, const std::string& file, QWidget* display = nullptr) {
        SkinPaths paths{};
        std::strncpy(paths.folder, folder.c_str(), sizeof paths.folder - 1);
        std::strncpy(paths.fileName, file.c_str(), sizeof paths.fileName - 1);
        Send(SKIN_MSG_CREATE_UI, reinterpret_cast<MsgArg>(&paths),
             reinterpret_cast<MsgArg>(display));
    }
    void CreateDefault(const std::string& file = "UIInfo.txt", QWidget* display = nullptr) {
        Create(std::string(DIST_DIR) + "/skins/Purple/DVR", file, display);
    }
    QWidget* Main() { return reinterpret_cast<QWidget*>(Send(SKIN_MSG_GET_MAIN_WINDOW)); }
    QWidget* Window(std::int32_t id) {
        return reinterpret_cast<QWidget*>(Send(SKIN_MSG_GET_WINDOW, id));
    }
    const SkinRect* Rect(std::int32_t id) {
        return reinterpret_cast<const SkinRect*>(Send(SKIN_MSG_GET_RECT, id));
    }
    QImage Grab(QWidget* widget) {
        return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    void LoadFile(const char* file) { Send(SKIN_MSG_LOAD_UI_FILE, reinterpret_cast<MsgArg>(file)); }
    void Click(QWidget* widget, int x, int y) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(x, y));
    }

    void Tick(int count = 1) { m_ticks.Tick(count); }

    HeldTicks m_ticks;
    std::unique_ptr<platform::DynamicLibrary> m_library;
    OutletRecord m_out{};
    OutletCallbackRecord m_host{};
};

}  // namespace skintest
