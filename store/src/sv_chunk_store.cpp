// SV_ChunkStore: the recording store module. MsgOutlet binds it to the hub
// (kind 2, a recorder-mode module); the dispatcher below serves the SV_
// message block through a flat table. The module reaches the rest of the
// system only through its route-back number: the settings and sources that
// size a new data file, the host's progress box while a time search is
// built, and the host's trace for the store's log lines.

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/export.h"
#include "foundation/message_table.h"
#include "foundation/msg_arg.h"
#include "hub/event_records.h"
#include "hub/interface_values.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/thread_post.h"
#include "store/bookmark_list.h"
#include "store/playback_store.h"
#include "store/store_log.h"
#include "store/store_records.h"
#include "store/stream_recorder.h"

// Declared ahead of its definition because InstallationFolder takes its address. It stands outside
// the unnamed namespace so that it can be exported, while everything else here stays private to
// the library.
MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second);

namespace {

constexpr std::int32_t kRecorderModuleKind = 2;

// Set by MsgOutlet and not owned. Only the pointer is kept, so the record has to stay alive for as
// long as the module may call the hub.
OutletCallbackRecord* g_hub = nullptr;  // the binding's callback record

// The parts are built together in Init and reach g_module only once all of them exist, so handlers
// may use each one without testing it. Exit takes them down one by one.
struct Module {
    std::unique_ptr<StreamRecorder> recorder;
    std::unique_ptr<PlaybackStore> playback;
    std::unique_ptr<BookmarkList> bookmarks;
};
// Its presence is also the up or down state that IsUp reports to the message table.
std::unique_ptr<Module> g_module;

// Wraps a request in a RouteRecord on the stack, which is valid only during the call. With no hub
// bound the answer is 0, which callers read like any empty answer: a null record, a count of zero,
// or a trace line that was not taken.
MsgArg CallHub(std::int32_t category, std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
    if (g_hub == nullptr || g_hub->callback == nullptr) return 0;
    RouteRecord record{category, message, p1, p2};
    return g_hub->callback(SV_MSG_ROUTE_REQUEST, reinterpret_cast<MsgArg>(&record), 0);
}

// Turns an address into a message value without copying what it points to; the lifetime stays with
// the owner. A null pointer comes out as the 0 that the handlers use for "nothing".
template <typename T>
MsgArg Pointer(T* p) {
    return reinterpret_cast<MsgArg>(p);
}

// The reverse of Pointer. The type is the caller's claim and is not checked, so each message
// number must be paired with the record its handler names here.
template <typename T>
const T* Record(MsgArg p) {
    return reinterpret_cast<const T*>(p);
}

// Narrows to 32 bits: -1 stays -1, but a value that needs more bits loses its upper part.
std::int32_t Int(MsgArg p) {
    return static_cast<std::int32_t>(p);
}

// The installation lives beside this library.
std::filesystem::path InstallationFolder() {
    // The address of a function inside this library identifies the library itself, so the folder
    // found is the module's and not that of the program that loaded it.
    return platform::LibraryFolder(reinterpret_cast<const void*>(&MsgOutlet));
}

// The store's log lines go to the host's trace through the route-back.
void LogToHub(const std::string& line) {
    // Kept in a named string because its characters are lent to the hub and may be needed again
    // for standard error.
    const std::string text = "store: " + line;
    // An answer of 0 also covers the case of no hub, so a line logged before the binding still
    // appears on standard error.
    if (CallHub(OID_HOST_AGENT, HUB_MSG_TRACE_TEXT, Pointer(text.c_str())) == 0) {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// Recording that paused by itself goes into the event log as an error with
// its reason, recording that went on again as a start of recording.
void NoticeToHub(bool paused, const std::string& text) {
    // The text travels only with a pause; when recording goes on again it is dropped and the plain
    // event is logged.
    if (paused) {
        CallHub(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_TEXT, EVT_START_UP_ERROR,
                Pointer(text.c_str()));
    } else {
        CallHub(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT, EVT_START_RECORD, 0);
    }
}

// What the store repaired by itself (a section list taken back from the
// section files) goes into the event log and, on a screen, into a notice.
void NoticeToOperator(const std::string& text) {
    CallHub(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_TEXT, EVT_START_UP_ERROR, Pointer(text.c_str()));
    // The lambda holds its own copy of the text, because it may run on the application's thread
    // after the caller's string is gone.
    platform::PostToThreadOf(QCoreApplication::instance(),
                             [text] { platform::ShowNotice("ZAVO", text); });
}

// The screen shows a pause of the recording and its end.
void StateToHost(bool paused, const std::string& reason) {
    // The reason is lent for the length of the call only, as a pointer into the caller's string.
    CallHub(OID_HOST_AGENT, HUB_MSG_STORE_PAUSED, paused ? 1 : 0, Pointer(reason.c_str()));
}

// Pre-size of a new video data file from the record settings and the sources.
std::uint64_t DataFileSizeFromSettings() {
    // Whatever the hub cannot answer keeps the default of DataFileSizeInputs, so a size is
    // computed even when no settings or sources can be had.
    DataFileSizeInputs in;
    if (const auto* record =
            Record<RecordSettings>(CallHub(OID_SETTING_AGENT, OBJ_MSG_GET_RECORD_SETTINGS))) {
        in.recordType = record->Type;
        in.frameRate = record->FrameRate;
    }
    in.sourceCount = Int(CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE_COUNT));
    // The loop is capped at kStoreChannels to stay inside the sources array, but in.sourceCount
    // keeps the full number reported. A count of zero or below describes no source at all.
    for (std::int32_t i = 0; i < std::min(in.sourceCount, kStoreChannels); ++i) {
        const auto* source =
            Record<SourceRecord>(CallHub(OID_ISMANAGER_AGENT, OBJ_MSG_GET_SOURCE, i));
        // The slot keeps its default type and width, and the later sources keep their own places
        // because the index i still advances.
        if (source == nullptr) continue;
        DataFileSource& s = in.sources[i];
        s.type = source->Type;
        if (source->Type == SOURCE_CAPTURE_DEVICE) {
            // A capture device gives its width indirectly: Index finds the camera and Sel picks
            // one of its sizes. Sel is held below both the camera's own count and the fixed array
            // length, so with a SizeCount of 2 a Sel of 2 is passed over and the width keeps its
            // default.
            const auto* camera = Record<CameraInfoRecord>(
                CallHub(OID_DEVICE_AGENT, OBJ_MSG_GET_CAMERA_INFO, source->Index));
            if (camera != nullptr && source->Sel >= 0 &&
                source->Sel < std::min(camera->SizeCount, CameraInfoRecord::kMaxSizes)) {
                s.width = camera->Sizes[source->Sel].width;
            }
        } else if (source->Type == SOURCE_IP_CAMERA && source->Width != -1 &&
                   source->Height != -1) {
            // Reached only when both dimensions are known: a width of 1920 with a height of -1 is
            // not used.
            s.width = source->Width;
        }
    }
    return ComputeDataFileSize(in);
}

// ------------------------------------------------------------- handlers
// Each handler but Init runs only while the module is initialised.

MsgArg Init(MsgArg, MsgArg) {
    // A repeated SV_MSG_INIT answers like a success and leaves the running module as it is.
    if (g_module) return 0;
    // The sinks are connected before the recorder is built, so that what it reports while it is
    // being constructed already has somewhere to go.
    SetStoreLogSink(LogToHub);
    SetRecordingNoticeSink(NoticeToHub);
    SetOperatorNoticeSink(NoticeToOperator);
    SetRecordingStateSink(StateToHost);
    const std::filesystem::path folder = InstallationFolder();
    // Held locally until the end of Init. An early return destroys whatever was built and leaves
    // g_module empty, so the module still counts as down.
    auto module = std::make_unique<Module>();
    // Built before the folder check below, so the check judges the folder as the recorder's
    // constructor leaves it.
    module->recorder = std::make_unique<StreamRecorder>(folder);
    // Without the folder of its section lists the store could keep nothing.
    if (!std::filesystem::is_directory(folder / kSectionListFolderName)) {
        StoreLog("no folder for the section lists beside the store: the store stays down");
        return foundation::kInitFailed;
    }
    // A plain function that asks the hub afresh on each call, so a later data file is sized from
    // the settings of that moment and not from those at start-up.
    module->recorder->SetDataFileSizeProvider(DataFileSizeFromSettings);
    module->playback = std::make_unique<PlaybackStore>(folder);
    // A time-search build keeps the user-interface thread's events going.
    module->playback->SetBuildWait([](const std::function<bool()>& done) {
        // The wait ends when done() turns true; the 24 hours are only the upper limit handed to
        // PumpUntil.
        platform::PumpUntil(done, std::chrono::hours(24));
    });
    // The callbacks capture nothing and go through g_hub at the time they are called, so they
    // follow a new binding without being set again.
    module->playback->SetBuildProgress(BuildProgress{
        [](bool show) { CallHub(OID_HOST_AGENT, HUB_MSG_SHOW_PROGRESS, show ? 1 : 0); },
        [](const std::string& text) {
            CallHub(OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_TEXT, Pointer(text.c_str()));
        },
        [](std::int32_t range) { CallHub(OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_RANGE, range); },
        [](std::int32_t position) {
            CallHub(OID_HOST_AGENT, HUB_MSG_SET_PROGRESS_POS, position);
        }});
    module->bookmarks = std::make_unique<BookmarkList>(folder / "bookmark.txt");
    module->bookmarks->Load();
    // A list the store could not read: said on standard error, in the event
    // log and on the screen (the trace has it already).
    const auto tellEventLog = [](const std::string& line) {
        // Works before g_module is set, because CallHub depends on the binding alone.
        CallHub(OID_EVENTLOG_AGENT, OBJ_MSG_LOG_EVENT_TEXT, EVT_START_UP_ERROR,
                Pointer(line.c_str()));
    };
    // Reported after loading, since the refusal is the outcome of the read. The disk manager can
    // also have read its file in part, which is passed along; the bookmark list has no such case
    // here.
    platform::ReportRefusedFile(module->recorder->GetDiskManager().InfoFilePath(),
                                module->recorder->GetDiskManager().Refusal(), tellEventLog,
                                module->recorder->GetDiskManager().PartlyRead());
    platform::ReportRefusedFile(folder / "bookmark.txt", module->bookmarks->Refusal(),
                                tellEventLog);
    // The last step of a successful start: from here on IsUp is true, and the handlers find every
    // part in place.
    g_module = std::move(module);
    return 0;
}

// Recording stops first, then playback closes and the bookmarks are saved, and the sinks go last
// so that messages from the shutdown still get out. When Stop answers false, release() leaves the
// recorder allocated on purpose: destroying it would take the object away from a thread that still
// uses it.
MsgArg Exit(MsgArg, MsgArg) {
    if (!g_module) return 0;
    // A recorder whose writer thread is still held by its disk is let go:
    // the process ends without waiting for that disk.
    if (g_module->recorder->Stop())
        g_module->recorder.reset();
    else
        static_cast<void>(g_module->recorder.release());
    g_module->playback->CloseStore();
    g_module->playback.reset();
    // Saved while the list still exists; the reset that follows destroys it, and changes not yet
    // written would go with it.
    g_module->bookmarks->Save();
    g_module.reset();
    // Cleared only after the module's parts are gone, because their destructors may still report
    // something.
    SetRecordingNoticeSink(nullptr);
    SetOperatorNoticeSink(nullptr);
    SetRecordingStateSink(nullptr);
    SetStoreLogSink(nullptr);
    return 0;
}

// Like the two accessors below, it dereferences without a test and relies on the table to turn
// messages away while IsUp is false.
StreamRecorder& Recorder() {
    return *g_module->recorder;
}
PlaybackStore& Playback() {
    return *g_module->playback;
}
BookmarkList& Bookmarks() {
    return *g_module->bookmarks;
}

MsgArg StartRecording(MsgArg p1, MsgArg) {
    Recorder().Start(p1 != 0);
    return 0;
}

// One message closes either side: a nonzero p1 closes playback, zero stops recording. Unlike Exit,
// it keeps the recorder object whatever Stop answers, so a later SV_MSG_START_RECORDING finds it
// there.
MsgArg Close(MsgArg p1, MsgArg) {
    if (p1 != 0) {
        Playback().CloseStore();
    } else {
        Recorder().Stop();
    }
    return 0;
}

// A null frame gets the same -1 that the table gives for a failed write, so the sender has one
// value to test for.
MsgArg WriteFrame(MsgArg p1, MsgArg p2) {
    const auto* frame = Record<VideoFrame>(p2);
    if (frame == nullptr) return -1;
    return Recorder().WriteFrame(Int(p1), *frame);
}

// The answer is 0 whether or not there was a frame, so the sender cannot learn from it that a null
// record was passed over.
MsgArg StageVideoRecord(MsgArg p1, MsgArg p2) {
    if (const auto* frame = Record<StoreFrame>(p2)) Recorder().StageVideo(Int(p1), *frame);
    return 0;
}

// Serves two rows of the table, SV_MSG_NEXT_FRAME_DIRECT and SV_MSG_NEXT_FRAME, so a change here
// affects both messages.
MsgArg NextFrame(MsgArg p1, MsgArg) {
    return Pointer(Playback().NextFrame(Int(p1)));
}

MsgArg IsSlotFree(MsgArg p1, MsgArg) {
    return Recorder().IsVideoSlotFree(Int(p1)) ? 1 : 0;
}

MsgArg CheckNewSection(MsgArg, MsgArg) {
    return Recorder().CheckNewSection();
}

MsgArg GetDuration(MsgArg, MsgArg) {
    return Playback().GetDuration();
}

// Despite the plural name, the answer is the address that StartTime gives.
MsgArg GetSectionTimes(MsgArg, MsgArg) {
    return Pointer(Playback().StartTime());
}

MsgArg GetSectionCount(MsgArg, MsgArg) {
    return Playback().SectionCount();
}

MsgArg GetSectionSummary(MsgArg p1, MsgArg) {
    return Pointer(Playback().Summary(Int(p1)));
}

// The text is handed on as it comes, null included, so PlaybackStore::OpenStore decides what a
// null means.
MsgArg OpenStore(MsgArg p1, MsgArg) {
    Playback().OpenStore(reinterpret_cast<const char*>(p1));
    return 0;
}

MsgArg SelectSection(MsgArg p1, MsgArg) {
    Playback().SelectSection(Int(p1));
    return 0;
}

MsgArg FirstFrame(MsgArg p1, MsgArg) {
    return Pointer(Playback().FirstFrame(Int(p1)));
}

MsgArg LastFrame(MsgArg p1, MsgArg) {
    return Pointer(Playback().LastFrame(Int(p1)));
}

MsgArg PrevKeyFrame(MsgArg p1, MsgArg) {
    return Pointer(Playback().PrevKeyFrame(Int(p1)));
}

// The limit is cast straight to an unsigned 32-bit value and not through Int, so one above the
// signed range, such as 3000000000, stays positive.
MsgArg NextKeyFrameUntil(MsgArg p1, MsgArg p2) {
    return Pointer(Playback().NextKeyFrameUntil(Int(p1), static_cast<std::uint32_t>(p2)));
}

MsgArg NextKeyFrame(MsgArg p1, MsgArg) {
    return Pointer(Playback().NextKeyFrame(Int(p1)));
}

MsgArg NextFrameUntil(MsgArg p1, MsgArg p2) {
    return Pointer(Playback().NextFrameUntil(Int(p1), static_cast<std::uint32_t>(p2)));
}

// p1 is the unsigned target and any nonzero p2 sets the flag. The answer is 0 in every case and
// says nothing about how the seek went.
MsgArg SeekAll(MsgArg p1, MsgArg p2) {
    Playback().SeekAll(static_cast<std::uint32_t>(p1), p2 != 0);
    return 0;
}

MsgArg SetPositionStep(MsgArg p1, MsgArg) {
    Playback().SetPositionStep(Int(p1));
    return 0;
}

MsgArg BuildTimeTree(MsgArg p1, MsgArg) {
    return Pointer(Playback().BuildTimeTree(Int(p1)));
}

// A null request gives 0, which the sender reads as a null result pointer.
MsgArg BuildTimeTreeRange(MsgArg p1, MsgArg) {
    const auto* request = Record<TimeTreeRequest>(p1);
    return request != nullptr ? Pointer(Playback().BuildTimeTreeRange(*request)) : 0;
}

// One body serves the four query messages. The level is a template argument, so each instance has
// the plain handler signature and can sit in the table without an extra parameter.
template <std::int32_t Level>
MsgArg QueryLevel(MsgArg p1, MsgArg p2) {
    const auto* time = Record<SysTime>(p1);
    return time != nullptr ? Pointer(Playback().Query(Level, *time, Int(p2))) : 0;
}

MsgArg CheckDiskSpace(MsgArg, MsgArg) {
    Recorder().CheckDiskSpace();
    return 0;
}

MsgArg ReadFirstKeyFrame(MsgArg p1, MsgArg p2) {
    return Pointer(Playback().ReadFirstKeyFrame(Int(p1), Int(p2)));
}

// The time comes in p2 here and in SeekAllToTime, because p1 carries a number, while SeekToTime
// and FindSectionAt take it in p1.
MsgArg KeyFrameAtTime(MsgArg p1, MsgArg p2) {
    const auto* time = Record<StoreTime>(p2);
    return time != nullptr ? Pointer(Playback().KeyFrameAt(Int(p1), *time)) : 0;
}

MsgArg SeekAllToTime(MsgArg p1, MsgArg p2) {
    const auto* time = Record<StoreTime>(p2);
    return time != nullptr ? Playback().SeekAllToTime(Int(p1), *time) : 0;
}

MsgArg SeekToTime(MsgArg p1, MsgArg) {
    const auto* time = Record<StoreTime>(p1);
    return time != nullptr ? Playback().SeekToTime(*time) : 0;
}

// Gives out the address of the recorder's own live object, not a copy. It must not be used after
// SV_MSG_EXIT, which destroys the recorder.
MsgArg GetDiskManager(MsgArg, MsgArg) {
    return Pointer(&Recorder().GetDiskManager());
}

MsgArg GetPosition(MsgArg p1, MsgArg) {
    return Playback().HeldPosition(Int(p1));
}

MsgArg GetFreeSpace(MsgArg, MsgArg) {
    return Pointer(Recorder().GetFreeSpace());
}

MsgArg AddBookmark(MsgArg p1, MsgArg) {
    if (const auto* record = Record<BookmarkRecord>(p1)) Bookmarks().Add(*record);
    return 0;
}

MsgArg DeleteBookmark(MsgArg p1, MsgArg) {
    Bookmarks().Delete(Int(p1));
    return 0;
}

MsgArg SaveBookmarks(MsgArg, MsgArg) {
    Bookmarks().Save();
    return 0;
}

// The sender gets an address and not a copy, so it should not be kept beyond SV_MSG_EXIT, when the
// bookmark list is destroyed.
MsgArg GetBookmarkList(MsgArg, MsgArg) {
    return Pointer(&Bookmarks().GetList());
}

MsgArg GetBookmark(MsgArg p1, MsgArg) {
    return Pointer(Bookmarks().Get(Int(p1)));
}

// A null time answers -1, the same as a time in no section, because 0 could be taken for a section
// number.
MsgArg FindSectionAt(MsgArg p1, MsgArg) {
    const auto* time = Record<StoreTime>(p1);
    return time != nullptr ? Playback().FindSectionAt(*time) : -1;
}

// Although named a write, it only stages the block with the recorder, and a null block is passed
// over with the same answer of 0.
MsgArg WriteAudio(MsgArg p1, MsgArg p2) {
    if (const auto* block = Record<AudioBlock>(p2)) Recorder().StageAudio(Int(p1), *block);
    return 0;
}

MsgArg NextAudioUntil(MsgArg p1, MsgArg p2) {
    return Pointer(Playback().NextAudioUntil(Int(p1), static_cast<std::uint32_t>(p2)));
}

// Numbers of the block the store does not act on.
MsgArg NotHandled(MsgArg, MsgArg) {
    // Having rows of their own in the table, these numbers get a plain 0 and count as known
    // messages.
    return 0;
}

MsgArg GetFrameRate(MsgArg p1, MsgArg) {
    return Pointer(Playback().FrameRate(Int(p1)));
}

MsgArg GetNextDueTime(MsgArg, MsgArg) {
    return Playback().NextDueTime();
}

MsgArg SeekAudio(MsgArg p1, MsgArg) {
    Playback().SeekAudio(static_cast<std::uint32_t>(p1));
    return 0;
}

MsgArg ReadKeyFrame(MsgArg p1, MsgArg) {
    const auto* request = Record<KeyFrameRequest>(p1);
    return request != nullptr ? Pointer(Playback().ReadKeyFrame(*request)) : 0;
}

MsgArg HasAudio(MsgArg p1, MsgArg) {
    return Playback().HasAudio(Int(p1));
}

// Answers of a handler that failed (or of a message before SV_MSG_INIT):
// a frame that was not staged, a time in no section.
constexpr MsgArg kWriteFailed = -1;
// Given as the fourth field of a table row. Rows that leave the field out take the default of
// MessageHandler, so a handler whose 0 is a real result needs a value of its own.
constexpr MsgArg kNoSection = -1;

// False until Init has finished and again once Exit has reset g_module.
bool IsUp() {
    return g_module != nullptr;
}

// Goes through StoreLog, so failures of handlers follow the same route to the host's trace as the
// store's other lines.
void LogFailure(const char* line) {
    StoreLog(line);
}

// clang-format off
constexpr foundation::MessageHandler kHandlers[] = {
    {SV_MSG_INIT, "Init", Init, foundation::kInitFailed},
    {SV_MSG_EXIT, "Exit", Exit},
    {SV_MSG_START_RECORDING, "StartRecording", StartRecording},
    {SV_MSG_CLOSE, "Close", Close},
    {SV_MSG_WRITE_FRAME, "WriteFrame", WriteFrame, kWriteFailed},
    {SV_MSG_STAGE_VIDEO_RECORD, "StageVideoRecord", StageVideoRecord},
    {SV_MSG_NEXT_FRAME_DIRECT, "NextFrame", NextFrame},
    {SV_MSG_IS_SLOT_FREE, "IsSlotFree", IsSlotFree},
    {SV_MSG_CHECK_NEW_SECTION, "CheckNewSection", CheckNewSection},
    {SV_MSG_GET_DURATION, "GetDuration", GetDuration},
    {SV_MSG_GET_SECTION_TIMES, "GetSectionTimes", GetSectionTimes},
    {SV_MSG_GET_SECTION_COUNT, "GetSectionCount", GetSectionCount},
    {SV_MSG_GET_SECTION_SUMMARY, "GetSectionSummary", GetSectionSummary},
    {SV_MSG_OPEN_STORE, "OpenStore", OpenStore},
    {SV_MSG_SELECT_SECTION, "SelectSection", SelectSection},
    {SV_MSG_FIRST_FRAME, "FirstFrame", FirstFrame},
    {SV_MSG_LAST_FRAME, "LastFrame", LastFrame},
    {SV_MSG_NEXT_FRAME, "NextFrame", NextFrame},
    {SV_MSG_PREV_KEY_FRAME, "PrevKeyFrame", PrevKeyFrame},
    {SV_MSG_NEXT_KEY_FRAME_UNTIL, "NextKeyFrameUntil", NextKeyFrameUntil},
    {SV_MSG_NEXT_KEY_FRAME, "NextKeyFrame", NextKeyFrame},
    {SV_MSG_NEXT_FRAME_UNTIL, "NextFrameUntil", NextFrameUntil},
    {SV_MSG_SEEK_ALL, "SeekAll", SeekAll},
    {SV_MSG_SET_POSITION_STEP, "SetPositionStep", SetPositionStep},
    {SV_MSG_BUILD_TIME_TREE, "BuildTimeTree", BuildTimeTree},
    {SV_MSG_BUILD_TIME_TREE_RANGE, "BuildTimeTreeRange", BuildTimeTreeRange},
    {SV_MSG_QUERY_DAYS, "QueryDays", QueryLevel<SecondIndex::kDays>},
    {SV_MSG_QUERY_HOURS, "QueryHours", QueryLevel<SecondIndex::kHours>},
    {SV_MSG_QUERY_MINUTES, "QueryMinutes", QueryLevel<SecondIndex::kMinutes>},
    {SV_MSG_QUERY_SECONDS, "QuerySeconds", QueryLevel<SecondIndex::kSeconds>},
    {SV_MSG_CHECK_DISK_SPACE, "CheckDiskSpace", CheckDiskSpace},
    {SV_MSG_READ_FIRST_KEY_FRAME, "ReadFirstKeyFrame", ReadFirstKeyFrame},
    {SV_MSG_KEY_FRAME_AT_TIME, "KeyFrameAtTime", KeyFrameAtTime},
    {SV_MSG_SEEK_ALL_TO_TIME, "SeekAllToTime", SeekAllToTime},
    {SV_MSG_SEEK_TO_TIME, "SeekToTime", SeekToTime},
    {SV_MSG_GET_DISK_MANAGER, "GetDiskManager", GetDiskManager},
    {SV_MSG_GET_POSITION, "GetPosition", GetPosition},
    {SV_MSG_GET_FREE_SPACE, "GetFreeSpace", GetFreeSpace},
    {SV_MSG_ADD_BOOKMARK, "AddBookmark", AddBookmark},
    {SV_MSG_DELETE_BOOKMARK, "DeleteBookmark", DeleteBookmark},
    {SV_MSG_SAVE_BOOKMARKS, "SaveBookmarks", SaveBookmarks},
    {SV_MSG_GET_BOOKMARK_LIST, "GetBookmarkList", GetBookmarkList},
    {SV_MSG_GET_BOOKMARK, "GetBookmark", GetBookmark},
    {SV_MSG_FIND_SECTION_AT, "FindSectionAt", FindSectionAt, kNoSection},
    {SV_MSG_WRITE_AUDIO, "WriteAudio", WriteAudio},
    {SV_MSG_WRITE_AUDIO_BLOCK, "NotHandled", NotHandled},
    {SV_MSG_NEXT_AUDIO_UNTIL, "NextAudioUntil", NextAudioUntil},
    {SV_MSG_DELETE_SECTION, "NotHandled", NotHandled},
    {SV_MSG_REWIND_DONE, "NotHandled", NotHandled},
    {SV_MSG_SPARE, "NotHandled", NotHandled},
    {SV_MSG_GET_FRAME_RATE, "GetFrameRate", GetFrameRate},
    {SV_MSG_GET_NEXT_DUE_TIME, "GetNextDueTime", GetNextDueTime},
    {SV_MSG_ROUTE_REQUEST, "NotHandled", NotHandled},
    {SV_MSG_SEEK_AUDIO, "SeekAudio", SeekAudio},
    {SV_MSG_READ_KEY_FRAME, "ReadKeyFrame", ReadKeyFrame},
    {SV_MSG_HAS_AUDIO, "HasAudio", HasAudio},
};
// clang-format on

constexpr foundation::MessageTable kTable{"SV_ChunkStore", kHandlers, SV_MSG_INIT, IsUp,
                                          LogFailure};

// A free function, because the outlet record holds a plain function pointer and cannot point to
// the table's member directly.
MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace

// Binding only fills in the record and remembers the hub; nothing is built until SV_MSG_INIT
// arrives. A null first record changes nothing and returns null, so an earlier binding stays in
// force.
MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = Dispatch;
    first->kind = kRecorderModuleKind;
    // A null callback record is accepted here; CallHub then answers 0 to every request.
    g_hub = second;
    return first;
}
