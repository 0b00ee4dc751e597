/*
 * Holds the state the toolkit shares: the managers, the host record, the dispatch depth and the
 * queue of retired deletions. Guards raise the depth; while it is above zero Retire queues, and
 * the guard that brings it back to zero empties the queue. The depth and the queue have no lock,
 * so guards and Retire belong on one thread; the problem list alone has a mutex.
 */
#include "toolkit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>
#include <mutex>

#include "foundation/boundary.h"

namespace skin {

namespace {
Toolkit g_toolkit;
OutletCallbackRecord* g_host = nullptr;
int g_dispatchDepth = 0;
std::vector<std::function<void()>> g_retired;
bool g_interfaceUp = false;
std::mutex g_problemMutex;
std::vector<std::string> g_problems;
}  // namespace

Toolkit& CurrentToolkit() {
    return g_toolkit;
}

void SetHostRecord(OutletCallbackRecord* host) {
    g_host = host;
}

MsgArg CallHost(std::int32_t message, MsgArg p1, MsgArg p2) {
    if (g_host == nullptr || g_host->callback == nullptr) return 0;
    DispatchGuard guard;
    return foundation::Guarded({"PelkSkin", message, "host callback"}, 0,
                               [&] { return g_host->callback(message, p1, p2); });
}

void SetInterfaceUp(bool up) {
    g_interfaceUp = up;
}

void ReportProblem(const std::string& text, const std::string& caption) {
    {
        // The lock ends before the message box opens: its event loop can report another problem,
        // which would block on a mutex still held.
        std::lock_guard<std::mutex> lock(g_problemMutex);
        if (g_problems.size() < 1000) g_problems.push_back(text);
    }
    const QString platform = QGuiApplication::platformName();
    bool interactive =
        g_interfaceUp && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
        platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    if (interactive) {
        QMessageBox::warning(nullptr, QString::fromStdString(caption),
                             QString::fromStdString(text));
    } else {
        std::fprintf(stderr, "skin: %s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ",
                     text.c_str());
    }
}

std::vector<std::string> TakeReportedProblems() {
    std::lock_guard<std::mutex> lock(g_problemMutex);
    std::vector<std::string> taken;
    taken.swap(g_problems);
    return taken;
}

DispatchGuard::DispatchGuard() {
    ++g_dispatchDepth;
}

DispatchGuard::~DispatchGuard() {
    if (--g_dispatchDepth > 0) return;
    // Deletions may retire further objects; run until none is left.
    while (!g_retired.empty()) {
        std::vector<std::function<void()>> pending;
        // The batch is swapped out because a deletion may call Retire and append to the queue
        // while it is walked.
        pending.swap(g_retired);
        // The raised depth keeps guards inside a deletion from starting this loop again.
        ++g_dispatchDepth;
        for (auto& deletion : pending) deletion();
        --g_dispatchDepth;
    }
}

bool DispatchGuard::Active() {
    return g_dispatchDepth > 0;
}

void Retire(std::function<void()> deletion) {
    if (g_dispatchDepth > 0) {
        g_retired.push_back(std::move(deletion));
    } else {
        deletion();
    }
}

void DeleteWidget(QWidget* widget, bool busy) {
    if (widget == nullptr) return;
    if (busy) {
        // Hidden at once, because the deferred delete waits for the event loop.
        widget->hide();
        widget->deleteLater();
    } else {
        delete widget;
    }
}

}  // namespace skin
