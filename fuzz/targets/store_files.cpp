// An imported store folder read as playback reads it: the section lists,
// the first section's index (".idt") and data (".mdt") files of both
// streams, and its time index (".tmt") for the search by time.
// Input: section list, index and time index, each after its length (16
// bits, little-endian); the rest is the data file.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "../fuzz_files.h"
#include "foundation/containers.h"
#include "store/playback_records.h"
#include "store/playback_store.h"
#include "store/store_records.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

// Both streams get the same list, index and data bytes. The 0 in the file names is the section
// number, so a list that names further sections has no files written here for them.
void WriteStream(const std::string& stream, Bytes list, Bytes index, Bytes data) {
    fuzzing::WriteFile(stream + ".sct", list.data(), list.size());
    fuzzing::WriteFile(stream + "0.idt", index.data(), index.size());
    fuzzing::WriteFile(stream + "0.mdt", data.data(), data.size());
}

void ReadChannels(PlaybackStore& store) {
    for (std::int32_t channel = 0; channel < kStoreChannels; ++channel) {
        store.FirstFrame(channel);
        // The condition does the reading. It stops at the first null or after 64 frames, so a long
        // index can't make one input run on.
        for (int i = 0; i < 64 && store.NextFrame(channel) != nullptr; ++i) {
        }
        store.PrevKeyFrame(channel);
        store.NextKeyFrame(channel);
        store.LastFrame(channel);
        store.NextFrameUntil(channel, 1000);
        store.NextKeyFrameUntil(channel, 60000);
        for (int i = 0; i < 16 && store.NextAudioUntil(channel, 60000) != nullptr; ++i) {
        }
        store.HasAudio(channel);
    }
    store.SeekAll(500, false);
    store.SeekAudio(500);
    store.NextDueTime();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::InputCursor input{data, size};
    // Each part starts where the one before it ended, so the order of these calls is the input's
    // layout. The bytes 02 00 AA BB 01 00 CC 00 00 DD give list AA BB, index CC, an empty time
    // index and data DD.
    const Bytes list = input.TakePart();
    const Bytes index = input.TakePart();
    const Bytes times = input.TakePart();
    WriteStream(kVideoStreamName, list, index, input.Rest());
    WriteStream(kAudioStreamName, list, index, input.Rest());
    fuzzing::WriteFile(std::string(kTimeIndexStem) + "0.tmt", times.data(), times.size());

    PlaybackStore store(fuzzing::Folder());
    store.OpenStore(fuzzing::Folder().c_str());
    // The second pass, for a list with two or more sections, selects one whose index and data were
    // not written above.
    for (std::int32_t s = 0; s < store.SectionCount() && s < 2; ++s) {
        store.Summary(s);
        store.SelectSection(s);
        store.GetDuration();
        store.StartTime();
        ReadChannels(store);
        store.ReadFirstKeyFrame(s, 0);
        store.ReadKeyFrame(KeyFrameRequest{s, 1, 1});
    }
    for (std::int32_t channel = 0; channel < 2; ++channel) {
        IndexedList* days = store.BuildTimeTree(channel);
        // No list and no first item both end in null, and the channel is skipped.
        const auto* first =
            days != nullptr ? static_cast<const TimeQueryItem*>(days->GetAt(0)) : nullptr;
        if (first == nullptr) continue;
        // The searches use a time taken from the tree itself, since a fixed date would rarely
        // match the input's. SysTime has a field between month and day, set to 0 here, that
        // StoreTime lacks.
        const SysTime day{first->year,   first->month,  0, first->day, first->hour,
                          first->minute, first->second, 0};
        store.Query(2, day, channel);
        store.Query(5, day, channel);
        const StoreTime when{first->year,   first->month,  first->day, first->hour,
                             first->minute, first->second, 0};
        store.KeyFrameAt(channel, when);
        store.SeekAllToTime(channel, when);
        // The same reads again, now after a seek by time instead of a section's selection.
        ReadChannels(store);
    }
    store.BuildTimeTreeRange(TimeTreeRequest{0, 0, 3});
    store.CloseStore();
    return 0;
}
