// A stream's section list (".sct") in an imported store folder, loaded by
// the playback reader of each stream.

#include <cstddef>
#include <cstdint>

#include "../fuzz_files.h"
#include "store/store_records.h"
#include "store/stream_reader.h"

namespace {

void Load(StreamReader& reader) {
    reader.SetSource(StreamReader::kFolder, fuzzing::Folder());
    if (!reader.Open()) return;
    for (std::int32_t i = 0; i < reader.Count(); ++i) reader.Record(i);
    reader.Duration();
    reader.StartTime();
    reader.Record(reader.Oldest());
    reader.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::WriteFile(std::string(kVideoStreamName) + ".sct", data, size);
    fuzzing::WriteFile(std::string(kAudioStreamName) + ".sct", data, size);
    VideoStreamReader video;
    Load(video);
    AudioStreamReader audio;
    Load(audio);
    return 0;
}
