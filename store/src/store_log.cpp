#include "store/store_log.h"

#include <atomic>
#include <cstdio>

namespace {

void StandardErrorSink(const std::string& line) {
    std::fprintf(stderr, "store: %s\n", line.c_str());
}

std::atomic<StoreLogSink> g_sink{StandardErrorSink};

}  // namespace

void SetStoreLogSink(StoreLogSink sink) {
    g_sink.store(sink ? sink : StandardErrorSink);
}

void StoreLog(const std::string& line) {
    g_sink.load()(line);
}
