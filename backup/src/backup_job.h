#pragma once
// One backup module's job: the two source lists of the recording, the
// automatic and the manual choice of sections, and the copy on a worker
// thread. The job knows nothing of windows or of the hub: the clock, the mark
// of the last section copied and the way back to the owner's thread come
// from hooks given at construction.
//
// Threads: every public method is called on the owner's thread. The worker
// only copies; what it reports (the current step, the percent of the current
// data file, the end of the run) reaches the owner's thread through
// `post`, and only then reaches the watcher's functions. Progress is
// coalesced: a report still waiting to be delivered is replaced by a newer
// one, so a slow owner thread never falls behind the copy. The end of a run
// is always delivered.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup_engine.h"

namespace backup {

// A row of the manual dialog: one video section with a recording.
struct SectionSizeItem {
    std::int32_t position = 0;  // in the video list
    StoreTime start{};
    StoreTime end{};
    float sizeMiB = 0;            // the section's files and those of the audio it overlaps
    bool stillRecording = false;  // the store is recording into it
};

// The mark of the last section an automatic run copied, as kept in a text
// ("%04d-%02d-%02d-%02d-%02d-%02d"); none for an empty or malformed text.
std::optional<StoreTime> ParseMark(const std::string& text);
std::string MarkText(const StoreTime& t);

struct BackupJobHooks {
    // Local time now. Empty: the PC's clock.
    std::function<StoreTime()> now;
    // The mark as kept by the store; std::nullopt when nothing keeps it (the
    // job then keeps it in memory). A kept but empty mark is an empty text.
    std::function<std::optional<std::string>()> loadMark;
    // Keeps the mark; false when it could not be kept.
    std::function<bool(const std::string&)> saveMark;
    // Runs a function on the owner's thread, later. Required.
    std::function<void(std::function<void()>)> post;
};

struct BackupWatcher {
    std::function<void()> started;
    std::function<void(const std::string& text, int percent)> progress;
    std::function<void(const BackupResult&)> finished;
};

class BackupJob {
public:
    // `installFolder` holds "RecSection" with the recording's section lists.
    BackupJob(std::filesystem::path installFolder, BackupJobHooks hooks,
              FileCopier* copier = nullptr);
    // Stops a run and waits for the worker.
    ~BackupJob();
    BackupJob(const BackupJob&) = delete;
    BackupJob& operator=(const BackupJob&) = delete;

    void SetWatcher(BackupWatcher watcher) { m_watcher = std::move(watcher); }

    // Reads both section lists again; a list that cannot be read keeps what
    // was loaded before. False when either could not be read.
    bool LoadSources();
    void SetDestination(const std::string& folder) { m_destination = folder; }
    const std::string& Destination() const { return m_destination; }
    const SourceList& Video() const { return m_video; }

    // Every video section with a recording, in position order, with its
    // size; the one at the store's current position is marked still
    // recording when `recording` (the store records now).
    std::vector<SectionSizeItem> SizeRows(bool recording = false) const;

    // Starts the automatic backup into the destination: the finished
    // sections that start after the mark and ended an hour ago or more (the
    // last day's without a mark), with the audio they overlap. `reload`
    // reads both lists first. False when a run is still going or there is no
    // destination; nothing starts then.
    bool RunAutomatic(bool reload);
    // Starts a backup of the chosen video positions and the audio they
    // overlap into `destination`; the section the store still writes is
    // copied as far as the store has committed it. The mark does not move: a
    // manual choice may skip sections the next automatic run must still take.
    // False (nothing starts) without a position, for a position without a
    // recording, or when the destination has too little room.
    bool RunManual(const std::vector<std::int32_t>& positions, const std::string& destination);

    bool Running() const { return m_running; }
    // What the last start refused, or the last run's failure.
    const std::string& LastError() const { return m_lastError; }

private:
    struct Relay;
    bool Start(std::vector<std::int32_t> video, std::vector<std::int32_t> audio,
               std::filesystem::path destination, bool moveMark, std::string nothingReason = {});
    // Empty when the destination's file system has room for the sections,
    // else why not.
    std::string RoomFor(const std::vector<std::int32_t>& video,
                        const std::vector<std::int32_t>& audio,
                        const std::filesystem::path& destination) const;
    std::optional<StoreTime> CurrentMark();
    void Finished(const BackupResult& result, bool moveMark);

    const std::filesystem::path m_installFolder;
    BackupJobHooks m_hooks;
    FileCopier* m_copier;
    BackupWatcher m_watcher;
    SourceList m_video;
    SourceList m_audio;
    std::string m_destination;
    std::optional<StoreTime> m_memoryMark;
    std::string m_lastError;
    bool m_running = false;
    std::atomic<bool> m_stop{false};
    std::shared_ptr<Relay> m_relay;
    std::thread m_worker;
};

}  // namespace backup
