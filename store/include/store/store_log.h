#pragma once
// Where the store reports events (write failures, files it could not close,
// sections it repaired). The module points this at the hub's event log; by
// default lines go to standard error.

#include <string>

using StoreLogSink = void (*)(const std::string& line);

void SetStoreLogSink(StoreLogSink sink);
void StoreLog(const std::string& line);

// Recording that stopped by itself (a full disk, a storage folder that went
// away) and recording that went on again: once each per episode, for the
// operator. The module puts them into the event log; the line also goes to
// the log sink above.
using RecordingNoticeSink = void (*)(bool paused, const std::string& text);

void SetRecordingNoticeSink(RecordingNoticeSink sink);
void RecordingNotice(bool paused, const std::string& text);

// What the store repaired by itself and the operator must know of (a section
// list rebuilt from the section files): the module puts it into the event
// log and, on a screen, into a notice; the line also goes to the log sink.
using OperatorNoticeSink = void (*)(const std::string& text);

void SetOperatorNoticeSink(OperatorNoticeSink sink);
void OperatorNotice(const std::string& text);

// The recording as a whole paused by itself, with the reason, or went on
// again: what the screen shows. Each also gives the notice above
// ("recording paused: <reason>", "recording resumed").
using RecordingStateSink = void (*)(bool paused, const std::string& reason);

void SetRecordingStateSink(RecordingStateSink sink);
void RecordingPaused(const std::string& reason);
void RecordingResumed();
