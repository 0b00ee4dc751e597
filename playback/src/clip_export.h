#pragma once
// One clip export: the marked segment of the display's first channel written
// into clip files (a further file "<name>-<n><ext>" whenever the codec or the
// picture size changes), with the engine's progress box and one message box
// that tells the operator how it went.

#include <cstdint>
#include <string>
#include <vector>

#include "playback_engine.h"
#include "store/store_records.h"

namespace playback {

class ClipExport {
public:
    explicit ClipExport(PlaybackEngine& engine);

    // Checks the marked segment (a box says what is wrong) and pauses.
    bool Begin();
    // Writes the marked segment into clip files at path; after Begin.
    void Write(const std::string& path);

private:
    struct ClipSize {
        std::int32_t width = 0;
        std::int32_t height = 0;
    };
    struct SegmentSurvey {
        // The rate the frames were recorded at, from their capture times; 0
        // when they do not tell.
        float rate = 0.0f;
        // The picture size of each clip file in turn.
        std::vector<ClipSize> sizes;
    };

    bool CheckSegment();
    // Whether the codec library can write clip files (a box says it cannot).
    bool WriterAvailable();
    // The progress box, the picture sizes and the clip's rate, and the store
    // back at the segment start.
    void Prepare();
    // Reads the channel's frames from start to end once before they are
    // written.
    SegmentSurvey SurveySegment();
    // Opens the export decoder to learn picture sizes; false when it cannot.
    bool OpenSizeProbe(std::int32_t codec);
    // The size of the frame's picture into size; false when it gives none.
    bool ProbeSize(const StoreFrame& frame, ClipSize& size);
    // The clip's frame rate: as recorded, else as the store gives it, kept
    // within the rates a clip file may have.
    float ClipRate(float surveyed);
    // Copies the channel's frames into the files until the segment end, a
    // failure or the engine's shutdown.
    void CopyFrames() REQUIRES(m_engine.m_fetchLock);
    // Whether the frame needs a new file (the first, or a codec or size change).
    bool NeedsNewFile(const StoreFrame& frame) const;
    // Closes the current file and opens the next one for the frame; false
    // (with the reason noted) when the export cannot go on.
    bool OpenNextFile(const StoreFrame& frame);
    void SetUpTranscoder(std::int32_t width, std::int32_t height);
    // Closes the current file; one without a frame in it is not left behind.
    void CloseFile();
    // Writes one frame; false when writing failed after a frame was written,
    // or MJPEG frames cannot be converted at all. An MJPEG picture that
    // cannot be converted is left out.
    bool WriteFrame(const StoreFrame& frame) REQUIRES(m_engine.m_fetchLock);
    enum class Conversion { kWritten, kPictureLeftOut, kImpossible };
    // The recorder's MJPEG frame as MPEG-4 with the writer's result;
    // m_convertFailure says why when it was not converted.
    Conversion TranscodeAndWrite(const StoreFrame& frame, std::int32_t* result)
        REQUIRES(m_engine.m_fetchLock);
    // The current file holds no frame: why, as the export's failure.
    void FailEmptyFile();
    // Ends the progress and closes the last file; the file a failure
    // stopped the export on is removed.
    void Finish();
    // The one box that says how the export went.
    void Report();
    void Fail(const std::string& file, const char* reason);

    PlaybackEngine& m_engine;
    std::string m_path;
    std::uint32_t m_start = 0;
    std::uint32_t m_end = 0;
    std::int32_t m_channel = 0;
    std::string m_warning;
    SegmentSurvey m_survey;
    float m_rate = 0.0f;
    std::vector<std::uint8_t> m_output;

    // The file being written.
    int m_files = 0;
    bool m_open = false;
    std::int32_t m_fileCodec = 0, m_fileWidth = 0, m_fileHeight = 0;
    std::string m_fileName;
    ClipSize m_clipSize;
    std::string m_progressText;
    int m_written = 0;  // frames in the current file
    int m_total = 0;    // frames in all files

    // How it went.
    bool m_readAny = false;
    bool m_reachedEnd = false;
    bool m_aborted = false;
    std::uint32_t m_lastPosition = 0;
    std::string m_failedFile;
    std::string m_reason;
    std::string m_convertFailure;      // why the last MJPEG frame could not be converted
    int m_leftOut = 0;                 // MJPEG pictures left out of all files
    int m_leftOutOfFile = 0;           // of the current file
    std::string m_firstLeftOutReason;  // of the current file
};

}  // namespace playback
