/*
 * Downloads and installs a module set on a worker thread while the calling thread runs a local
 * event loop for the progress box. Rejecting the box sets an atomic flag, which the wrapped
 * download callback turns into a false that ends the transfer. Percentages and the end of the work
 * go back as calls posted to other objects' threads, so the worker does not move the box itself.
 * The outcome sits in plain locals that are read only after the join.
 */
#include "fetch_set.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/runtime_folder.h"
#include "platform/thread_post.h"

namespace browser {

std::filesystem::path ViewerCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return std::filesystem::path(cache) / "Movara" / "XKT";
    const char* home = std::getenv("HOME");
    // A relative base is ignored, since the result would then depend on the current folder.
    if (home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".cache" / "Movara" / "XKT";
    return {};
}

bool FetchModuleSet(const FetchPlan& plan, const std::function<void(int)>& progress,
                    std::string* error) {
    auto report = [&progress](int percent) {
        if (progress) progress(percent);
    };
    if (plan.cacheFolder.empty() || !platform::MakePrivateFolder(plan.cacheFolder)) {
        if (error != nullptr) *error = "no private folder for the viewer's modules";
        return false;
    }
    report(20);
    DownloadOptions download = plan.download;
    download.progress = [&report, outer = plan.download.progress](std::uint64_t done,
                                                                  std::uint64_t total) {
        // Maps the download onto 20..70: half of a known total gives 20 + 25 = 45. The min() holds
        // it at 70, and an unknown total of 0 is skipped because it would be a division by zero.
        if (total > 0) report(20 + static_cast<int>(50 * std::min(done, total) / total));
        return !outer || outer(done, total);
    };
    const bool fetched = DownloadFile(ArchiveUrl(plan.address), plan.Archive(), download, error);
    report(70);
    bool installed = false;
    if (fetched) {
        installed =
            InstallModuleSet(plan.Archive(), plan.SetFolder(), plan.key, plan.limits, error);
    } else {
        RemoveModuleSet(plan.SetFolder());  // an older set is not what the recorder serves now
    }
    std::error_code ec;
    std::filesystem::remove(plan.Archive(), ec);
    if (installed) report(100);
    return installed;
}

FetchProgressBox::FetchProgressBox() : m_cancel(new QPushButton(QStringLiteral("Cancel"), this)) {
    layout()->addWidget(m_cancel);
    QObject::connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool FetchWithProgress(const FetchPlan& plan, ProgressDialog& box, std::string* error,
                       bool* cancelled) {
    QEventLoop loop;
    QPointer<ProgressDialog> shown(&box);
    std::atomic<bool> cancel{false};
    const QMetaObject::Connection onCancel =
        QObject::connect(&box, &QDialog::rejected, [&cancel] { cancel = true; });
    FetchPlan own = plan;
    own.download.progress = [&cancel, outer = plan.download.progress](std::uint64_t done,
                                                                      std::uint64_t total) {
        return !cancel && (!outer || outer(done, total));
    };
    bool ok = false;
    bool stopped = false;
    std::string why;
    std::thread worker([&] {
        ok = FetchModuleSet(
            own,
            [&shown](int percent) {
                platform::PostToThreadOf(QCoreApplication::instance(), [shown, percent] {
                    if (shown) shown->SetPosition(percent);
                });
            },
            &why);
        // Cancelled while the set was being put in place: it goes as well.
        stopped = cancel;
        if (ok && stopped) {
            RemoveModuleSet(own.SetFolder());
            ok = false;
            why = "cancelled";
        }
        platform::PostToThreadOf(&loop, [&loop] { loop.quit(); });
    });
    loop.exec();
    // Makes a download that is still running stop at its next callback, so the join is short.
    // After a normal end the worker has already copied the flag into `stopped`, so a success is
    // not turned into a cancellation.
    cancel = true;  // the loop may have been told to end before the fetch did
    worker.join();
    // The lambda refers to a local flag and the box outlives this call, so the connection must go
    // before the return.
    QObject::disconnect(onCancel);
    QCoreApplication::sendPostedEvents();
    if (!ok && error != nullptr) *error = why;
    if (cancelled != nullptr) *cancelled = !ok && stopped;
    return ok;
}

}  // namespace browser
