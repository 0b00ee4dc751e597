#pragma once
// The start of the viewer: the recorder's module set fetched, checked and
// put in place, off the user-interface thread, while the progress box shows.

#include <filesystem>
#include <functional>
#include <string>

#include "download.h"
#include "host/host_windows.h"
#include "module_set.h"
#include "server_address.h"

class QPushButton;

namespace browser {

// The progress box of the start, with a Cancel button.
class FetchProgressBox : public ProgressDialog {
public:
    FetchProgressBox();
    QPushButton* CancelButton() const { return m_cancel; }

private:
    QPushButton* m_cancel;
};

// "$XDG_CACHE_HOME/Movara/XKT", by default "~/.cache/Movara/XKT"; empty
// without an absolute base.
std::filesystem::path ViewerCacheFolder();

struct FetchPlan {
    ServerAddress address;
    std::filesystem::path cacheFolder;  // one set folder per recorder below it
    PublicKey key;
    DownloadOptions download;
    ModuleSetLimits limits;

    std::filesystem::path SetFolder() const { return cacheFolder / ModuleSetName(address); }
    std::filesystem::path Archive() const {
        return cacheFolder / (ModuleSetName(address) + ".zip");
    }
};

// Downloads and installs; `progress` hears 20 (folder ready), 20..70 while
// the archive comes, 100 when the set is in place. On failure no set of
// this recorder is left. May run on any thread.
bool FetchModuleSet(const FetchPlan& plan, const std::function<void(int)>& progress,
                    std::string* error);

// FetchModuleSet on a worker thread; the calling (user-interface) thread
// keeps its event loop running and moves the progress box. The box's
// Cancel (or Esc, or the user-interface thread's event loop being told to
// end) stops the fetch within a second or so, with no set of this recorder
// left; `cancelled` then tells so.
bool FetchWithProgress(const FetchPlan& plan, ProgressDialog& box, std::string* error,
                       bool* cancelled = nullptr);

}  // namespace browser
