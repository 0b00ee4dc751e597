/*
 * Routes the store's log lines and its notices about recording to sinks that the host program can
 * replace. Each sink is a function pointer in its own atomic, so it can be swapped while other
 * threads are logging. Notices go to the log first and then to their own sink. A null sink
 * restores the default, so a call through a sink never meets a null pointer.
 */
#include "store/store_log.h"

#include <atomic>
#include <cstdio>

namespace {

void StandardErrorSink(const std::string& line) {
    std::fprintf(stderr, "store: %s\n", line.c_str());
}

void NoNoticeSink(bool, const std::string&) {}
void NoOperatorSink(const std::string&) {}
void NoStateSink(bool, const std::string&) {}

std::atomic<StoreLogSink> g_sink{StandardErrorSink};
std::atomic<RecordingNoticeSink> g_noticeSink{NoNoticeSink};
std::atomic<OperatorNoticeSink> g_operatorSink{NoOperatorSink};
std::atomic<RecordingStateSink> g_stateSink{NoStateSink};

}  // namespace

void SetStoreLogSink(StoreLogSink sink) {
    g_sink.store(sink ? sink : StandardErrorSink);
}

void StoreLog(const std::string& line) {
    g_sink.load()(line);
}

void SetRecordingNoticeSink(RecordingNoticeSink sink) {
    g_noticeSink.store(sink ? sink : NoNoticeSink);
}

void RecordingNotice(bool paused, const std::string& text) {
    StoreLog(text);
    g_noticeSink.load()(paused, text);
}

void SetOperatorNoticeSink(OperatorNoticeSink sink) {
    g_operatorSink.store(sink ? sink : NoOperatorSink);
}

void OperatorNotice(const std::string& text) {
    StoreLog(text);
    g_operatorSink.load()(text);
}

void SetRecordingStateSink(RecordingStateSink sink) {
    g_stateSink.store(sink ? sink : NoStateSink);
}

// The notice sink gets the full sentence, the state sink the bare reason.
void RecordingPaused(const std::string& reason) {
    RecordingNotice(true, "recording paused: " + reason);
    g_stateSink.load()(true, reason);
}

void RecordingResumed() {
    RecordingNotice(false, "recording resumed");
    g_stateSink.load()(false, std::string());
}
