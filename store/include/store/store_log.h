#pragma once
// Where the store reports events (write failures, files it could not close,
// sections it repaired). The module points this at the hub's event log; by
// default lines go to standard error.

#include <string>

using StoreLogSink = void (*)(const std::string& line);

void SetStoreLogSink(StoreLogSink sink);
void StoreLog(const std::string& line);
