/*
 * Makes the agents for the recording store and for playback, which differ only in their data: a
 * module spec, an initialisation message and a translation table. One class, TranslatingAgent,
 * serves both, and each Create function hands it its set. The same hub code may stand in both
 * tables with another effect: OBJ_MSG_NEXT_FRAME becomes SV_MSG_NEXT_FRAME for the store but
 * RW_MSG_STEP_FORWARD for playback, so the category a sender picks decides what happens. Requests
 * from either module come back into the hub through the common route-back.
 */
#include "store_agents.h"

#include "hub/messages.h"
#include "routing.h"

namespace {

// clang-format off
constexpr ModuleSpec kStore   {OID_STORE_AGENT,    "SV_", true,  false, "[SV_]Can`nt load %s", SV_MSG_EXIT, CommonRouteBack<SV_MSG_ROUTE_REQUEST>};
// The prefix stands twice, by itself and inside the load message, so a change has to touch both.
// The route-back is a separate function for each module, made from its request number: this one
// acts on RW_MSG_ROUTE_REQUEST and answers 0 to any other number, the store's included unless the
// two are equal.
constexpr ModuleSpec kPlayback{OID_PLAYBACK_AGENT, "RW_", false, false, "[RW_]Can`nt load %s", RW_MSG_EXIT, CommonRouteBack<RW_MSG_ROUTE_REQUEST>};
// clang-format on

// The recording path writes through the store and the playback engine reads
// through it. Messages the store does not act on are forwarded all the same.
constexpr Translation kStoreTable[] = {
    {OBJ_MSG_OPEN_MODULE, SV_MSG_START_RECORDING, false},
    {OBJ_MSG_CLOSE_MODULE, SV_MSG_CLOSE, false},
    {OBJ_MSG_TAKE_AUDIO_MARK, SV_MSG_HAS_AUDIO, true},
    {OBJ_MSG_WRITE_FRAME, SV_MSG_WRITE_FRAME, true},
    {OBJ_MSG_OPEN_STORE, SV_MSG_OPEN_STORE, false},
    {OBJ_MSG_SELECT_SECTION, SV_MSG_SELECT_SECTION, false},
    {OBJ_MSG_NEXT_FRAME_UNTIL, SV_MSG_NEXT_FRAME_UNTIL, true},
    {OBJ_MSG_GET_SECTION_COUNT, SV_MSG_GET_SECTION_COUNT, true},
    {OBJ_MSG_GET_SECTION_SUMMARY, SV_MSG_GET_SECTION_SUMMARY, true},
    {OBJ_MSG_FIRST_FRAME, SV_MSG_FIRST_FRAME, true},
    {OBJ_MSG_LAST_FRAME, SV_MSG_LAST_FRAME, true},
    {OBJ_MSG_NEXT_FRAME, SV_MSG_NEXT_FRAME, true},
    {OBJ_MSG_PREV_KEY_FRAME, SV_MSG_PREV_KEY_FRAME, true},
    {OBJ_MSG_SEEK_ALL, SV_MSG_SEEK_ALL, false},
    {OBJ_MSG_NEXT_KEY_FRAME_UNTIL, SV_MSG_NEXT_KEY_FRAME_UNTIL, true},
    {OBJ_MSG_NEXT_KEY_FRAME, SV_MSG_NEXT_KEY_FRAME, true},
    {OBJ_MSG_GET_SECTION_DURATION, SV_MSG_GET_DURATION, true},
    {OBJ_MSG_IS_WRITE_SLOT_FREE, SV_MSG_IS_SLOT_FREE, true},
    {OBJ_MSG_GET_DISK_MANAGER, SV_MSG_GET_DISK_MANAGER, true},
    {OBJ_MSG_WRITE_AUDIO, SV_MSG_WRITE_AUDIO, false},
    {OBJ_MSG_WRITE_AUDIO_BLOCK, SV_MSG_WRITE_AUDIO_BLOCK, false},
    {OBJ_MSG_NEXT_AUDIO_FRAME_UNTIL, SV_MSG_NEXT_AUDIO_UNTIL, true},
    {OBJ_MSG_ADD_BOOKMARK, SV_MSG_ADD_BOOKMARK, false},
    {OBJ_MSG_REWIND_DONE, SV_MSG_REWIND_DONE, false},
    {OBJ_MSG_DELETE_SECTION, SV_MSG_DELETE_SECTION, false},
    {OBJ_MSG_CHECK_DISKS_FULL, SV_MSG_CHECK_DISK_SPACE, false},
    {OBJ_MSG_NEED_NEW_SECTION, SV_MSG_CHECK_NEW_SECTION, true},
    {OBJ_MSG_GET_SECTION_START_TIME, SV_MSG_GET_SECTION_TIMES, true},
    {OBJ_MSG_SEEK_SECTION_BY_TIME, SV_MSG_SEEK_TO_TIME, true},
    {OBJ_MSG_STORE_SPARE, SV_MSG_SPARE, true},
    {OBJ_MSG_GET_FREE_SPACE, SV_MSG_GET_FREE_SPACE, true},
    {OBJ_MSG_SAVE_BOOKMARKS, SV_MSG_SAVE_BOOKMARKS, false},
    {OBJ_MSG_DELETE_BOOKMARK, SV_MSG_DELETE_BOOKMARK, false},
    {OBJ_MSG_GET_BOOKMARK_LIST, SV_MSG_GET_BOOKMARK_LIST, true},
    {OBJ_MSG_GET_BOOKMARK, SV_MSG_GET_BOOKMARK, true},
    {OBJ_MSG_FIND_SECTION_BY_TIME, SV_MSG_FIND_SECTION_AT, true},
    {OBJ_MSG_BUILD_TIME_TREE, SV_MSG_BUILD_TIME_TREE, true},
    {OBJ_MSG_BUILD_TIME_TREE_EX, SV_MSG_BUILD_TIME_TREE_RANGE, true},
    {OBJ_MSG_QUERY_TIME_DAYS, SV_MSG_QUERY_DAYS, true},
    {OBJ_MSG_QUERY_TIME_HOURS, SV_MSG_QUERY_HOURS, true},
    {OBJ_MSG_QUERY_TIME_MINUTES, SV_MSG_QUERY_MINUTES, true},
    {OBJ_MSG_QUERY_TIME_SECONDS, SV_MSG_QUERY_SECONDS, true},
    {OBJ_MSG_GET_KEY_FRAME_AT, SV_MSG_KEY_FRAME_AT_TIME, true},
    {OBJ_MSG_SEEK_ALL_TO_TIME, SV_MSG_SEEK_ALL_TO_TIME, true},
    {OBJ_MSG_GET_FRAME_RATE, SV_MSG_GET_FRAME_RATE, true},
    {OBJ_MSG_GET_MIN_POSITION, SV_MSG_GET_NEXT_DUE_TIME, true},
    {OBJ_MSG_POSITION_ALL_CHANNELS, SV_MSG_SEEK_AUDIO, false},
    {OBJ_MSG_READ_KEY_FRAME, SV_MSG_READ_FIRST_KEY_FRAME, true},
    {OBJ_MSG_READ_KEY_FRAME_EX, SV_MSG_READ_KEY_FRAME, true},
};

// The host's playback buttons drive the playback module.
constexpr Translation kPlaybackTable[] = {
    {OBJ_MSG_STOP_ALL, RW_MSG_STOP, false},
    {OBJ_MSG_SELECT_AUDIO_CHANNEL, RW_MSG_SELECT_AUDIO_CHANNEL, false},
    {OBJ_MSG_GET_RUN_STATE, RW_MSG_GET_STATE, true},
    {OBJ_MSG_FIRST_FRAME, RW_MSG_FIRST_FRAMES, false},
    {OBJ_MSG_LAST_FRAME, RW_MSG_GO_TO_END, false},
    {OBJ_MSG_NEXT_FRAME, RW_MSG_STEP_FORWARD, false},
    {OBJ_MSG_PREV_KEY_FRAME, RW_MSG_STEP_BACK, false},
    {OBJ_MSG_REFRESH_PLAYBACK, RW_MSG_REFRESH, false},
    {OBJ_MSG_PLAY, RW_MSG_PLAY, false},
    {OBJ_MSG_PAUSE, RW_MSG_PAUSE, false},
    {OBJ_MSG_OPEN_SECTION_DIALOG, RW_MSG_OPEN_PLAYLIST, true},
    {OBJ_MSG_SEEK, RW_MSG_SEEK, false},
    {OBJ_MSG_BOOKMARK_DIALOG, RW_MSG_BOOKMARK_DIALOG, false},
    {OBJ_MSG_EXPORT_CLIP, RW_MSG_EXPORT_CLIP, false},
    {OBJ_MSG_SET_SEGMENT, RW_MSG_SET_SEGMENT, false},
    {OBJ_MSG_GET_CHANNEL_CODEC, RW_MSG_GET_CHANNEL_CODEC, true},
    {OBJ_MSG_VOLUME_POPUP, RW_MSG_VOLUME_POPUP, false},
    {OBJ_MSG_PLAY_FASTER, RW_MSG_FASTER, false},
    {OBJ_MSG_PLAY_SLOWER, RW_MSG_SLOWER, false},
};

// Binding at load; the module's initialisation message at the agent's step
// of the second initialisation; exit and unbind at shutdown.
class TranslatingAgent : public ModuleAgent {
public:
    // The table arrives as a span, which refers to the entries without copying them. That holds
    // for the agent's whole life because both tables are constants of static storage; a table
    // built in a local variable would not do.
    TranslatingAgent(const ModuleSpec& spec, std::int32_t initMessage,
                     std::span<const Translation> table)
        : ModuleAgent(spec, table), m_initMessage(initMessage) {}
    // Sends the number kept by the constructor, which is how one class can start two modules. It
    // goes through CallModule with no further arguments, whereas the schedule and remote-view
    // agents use InitModule at this step.
    void Init() override { CallModule(m_initMessage); }

private:
    // SV_MSG_INIT or RW_MSG_INIT; set once at construction and read in Init.
    std::int32_t m_initMessage;
};

}  // namespace

// The caller owns the agent. SV_MSG_INIT is not sent here but in Init, so the agent can exist for
// a while before its module is initialised.
std::unique_ptr<ModuleAgent> CreateStoreAgent() {
    return std::make_unique<TranslatingAgent>(kStore, SV_MSG_INIT, kStoreTable);
}

// Must pair the playback spec with the playback message and table: the compiler would accept the
// store's table here as well, since both have the same type.
std::unique_ptr<ModuleAgent> CreatePlaybackAgent() {
    return std::make_unique<TranslatingAgent>(kPlayback, RW_MSG_INIT, kPlaybackTable);
}
