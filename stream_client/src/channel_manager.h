#pragma once
// The channels of the stream client: the list (channel id = 2008 + its
// position), the probe channel outside it, and the 1000 ms health tick that
// checks every channel and the probe channel (each check starts its
// reconnection step on the channel's own thread, so none waits for a
// camera). A channel that sees its camera close the connection asks for a
// tick at once. With no channel and a probe never opened the tick thread
// sleeps until one comes.

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"
#include "stream_channel.h"

namespace streampull {

class ChannelManager {
public:
    static constexpr int kFirstChannelId = 2008;
    static constexpr int kTickMs = 1000;

    // runTimer false: no tick thread; the caller calls Tick itself (tests).
    ChannelManager(ModuleContext* context, bool runTimer);
    ~ChannelManager();  // the exit: timer stopped, every channel closed

    int Add();
    void RemoveAll();
    // The channel with that id, or null.
    std::shared_ptr<StreamChannel> Find(MsgArg id);
    StreamChannel& Probe() { return *m_probe; }
    int OpenProbe(const std::string& url, int reportId);
    void Tick();

private:
    ModuleContext* m_context;
    platform::Mutex m_listMutex;
    std::vector<std::shared_ptr<StreamChannel>> m_channels GUARDED_BY(m_listMutex);
    std::unique_ptr<StreamChannel> m_probe;
    int m_probeOpenings = 0;

    // Whether the ticks have anything to check: a channel in the list, or
    // the probe opened once (it reconnects by itself from then on).
    bool Watching() REQUIRES(m_context->healthMutex) EXCLUDES(m_listMutex);
    void WakeTicks() EXCLUDES(m_context->healthMutex);

    bool m_ticking GUARDED_BY(m_context->healthMutex) = false;
    bool m_probeOpened GUARDED_BY(m_context->healthMutex) = false;
    std::thread m_timer;
};

}  // namespace streampull
