/*
 * Copies the marked segment of one channel from the store into clip files, in two passes over the
 * same frames. The first measures the real frame rate and the picture size of each stretch of
 * equal format; the second writes the frames, opening a new file whenever the format changes.
 * Frames go out as recorded, apart from recorder MJPEG, which is converted to MPEG-4. The engine's
 * fetch lock is held throughout both passes, which move the store's read position and use the
 * engine's export decoder. Failures are noted on the way; the user is told at the end.
 */
#include "clip_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "hub/messages.h"
#include "playback_engine.h"

namespace playback {
namespace {

constexpr std::size_t kExportOutputBytes = 6 * 1024 * 1024;
constexpr float kMaxExportRate = 30.0f;
constexpr float kMinExportRate = 1.0f;

// Text ids of the export's messages.
constexpr std::int32_t kTextNoSegment = 0x130086;
constexpr std::int32_t kTextSegmentTooShort = 0x130087;
constexpr std::int32_t kTextWarning = 0x1300A7;
constexpr std::int32_t kTextBackupComplete = 0x1300A8;
constexpr std::int32_t kTextBackupFailed = 0x240000;
constexpr std::int32_t kTextPicturesLeftOut = 0x240004;

// The library codec a clip file is declared with: the recorder's MJPEG is
// re-encoded as MPEG-4, the rest is copied as recorded.
LibCodecId ClipCodecFor(std::int32_t codec) {
    return codec == CODEC_MJPEG_REC ? LibCodecId::Mpeg4 : LibCodecFor(codec);
}

// A capture time in milliseconds since 1970 (the fields as calendar time).
std::int64_t CaptureMs(const StoreTime& time) {
    // timegm reads the fields as UTC, so no daylight-saving jump enters. The survey uses only
    // differences between results, which makes the real time zone irrelevant. One second and 250
    // ms after the start of 1970 gives 1250.
    std::tm fields{};
    fields.tm_year = time.year - 1900;
    fields.tm_mon = time.month - 1;
    fields.tm_mday = time.day;
    fields.tm_hour = time.hour;
    fields.tm_min = time.minute;
    fields.tm_sec = time.second;
    return static_cast<std::int64_t>(timegm(&fields)) * 1000 + time.millisecond;
}

// Seconds with one decimal.
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// "<name>-<n><ext>" of the n-th further clip file; the extension is looked
// for in the file name only.
std::string NumberedPath(const std::string& path, int number) {
    // The first file keeps the chosen name. For number 2, "/v/clip.avi" gives "/v/clip-2.avi"; in
    // "/v.1/clip" the last dot lies before the slash, so the result is "/v.1/clip-2".
    if (number == 0) return path;
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : std::string();
    return stem + "-" + std::to_string(number) + extension;
}

}  // namespace

// One object serves one export: Write() does not reset the file count, frame totals or failure
// text.
ClipExport::ClipExport(PlaybackEngine& engine) : m_engine(engine) {}

// ------------------------------------------------------------ begin

bool ClipExport::Begin() {
    // Checked first, so a refused export leaves playback as it was.
    if (!CheckSegment()) return false;
    m_engine.Pause();
    return true;
}

bool ClipExport::CheckSegment() {
    const std::uint32_t start = m_engine.m_segmentStart;
    const std::uint32_t end = m_engine.m_segmentEnd;
    if (start == 0 && end == 0) {
        m_engine.Box(BoxIcon::Warning, "",
                     m_engine.Text(kTextNoSegment,
                                   "Before output a video clip file, please use <Set Segment> to "
                                   "mark your target video segment first !"));
        return false;
    }
    // The order test comes first because the difference is unsigned: 500 - 2000 would wrap to over
    // four billion and pass. Exactly 1000 ms is accepted.
    if (end < start || end - start < 1000) {
        m_engine.Box(BoxIcon::Warning, "",
                     m_engine.Text(kTextSegmentTooShort,
                                   "Video segment duration must be longer than 1 second !"));
        return false;
    }
    return true;
}

// ------------------------------------------------------------ write

void ClipExport::Write(const std::string& path) {
    m_path = path;
    m_start = m_engine.m_segmentStart;
    m_end = m_engine.m_segmentEnd;
    m_lastPosition = m_start;
    m_channel =
        static_cast<std::int32_t>(m_engine.Route(OID_DISPLAY_AGENT, OBJ_MSG_GET_FIRST_CHANNEL));
    if (!ValidChannel(m_channel)) m_channel = 0;
    m_warning = m_engine.Text(kTextWarning, "Warning");
    // Past this point the codec table is known to exist with its clip-writing functions, which
    // later steps call without checking; the other functions are tested separately.
    if (!WriterAvailable()) return;
    if (!m_engine.LockForCommand()) return;
    // LockForCommand has already taken the lock; adopt_lock makes the holder release it on leaving
    // without locking a second time.
    TimedLockHold hold(m_engine.m_fetchLock, std::adopt_lock);
    Prepare();
    CopyFrames();
    Finish();
    Report();
}

bool ClipExport::WriterAvailable() {
    const CodecTable* codecs = m_engine.m_codecs;
    if (codecs != nullptr && codecs->OpenAVI && codecs->SetVideoInfo && codecs->WriteAVIHeader &&
        codecs->WriteVideoFrame && codecs->CloseAVI)
        return true;
    m_engine.Box(BoxIcon::Critical, m_warning, "The codec library cannot write clip files.");
    return false;
}

void ClipExport::Prepare() {
    m_engine.Host(HUB_MSG_SHOW_PROGRESS, 1);
    m_engine.Host(HUB_MSG_SET_PROGRESS_RANGE, m_end - m_start);
    m_survey = SurveySegment();
    m_rate = ClipRate(m_survey.rate);
    // The survey has read through the segment, so the store is put back to its start for the
    // copying pass.
    m_engine.Store(OBJ_MSG_SEEK_ALL, m_start, 0);
    m_output.resize(kExportOutputBytes);
}

// Reads the segment once without writing. survey.sizes gets one entry per run of frames with the
// same codec and index size, in order, so entry n belongs to the n-th file; the test for a new run
// must therefore match NeedsNewFile().
ClipExport::SegmentSurvey ClipExport::SurveySegment() {
    const CodecTable* codecs = m_engine.m_codecs;
    SegmentSurvey survey;
    m_engine.Store(OBJ_MSG_SEEK_ALL, m_start, 0);
    std::int64_t first = 0, last = 0;
    std::int64_t frames = 0;
    std::int32_t runCodec = 0, runWidth = 0, runHeight = 0;
    bool sized = true;  // the picture size of the current run is known
    for (const StoreFrame* frame = m_engine.StoreFrameAnswer(OBJ_MSG_NEXT_FRAME, m_channel);
         frame != nullptr; frame = m_engine.StoreFrameAnswer(OBJ_MSG_NEXT_FRAME, m_channel)) {
        if (!m_engine.m_running.load()) break;  // the export ends at its first frame
        last = CaptureMs(frame->record.time);
        if (frames++ == 0) first = last;
        const VideoIndexRecord& record = frame->record;
        if (frames == 1 || record.codec != runCodec || record.width != runWidth ||
            record.height != runHeight) {
            // A new clip file: until a picture tells otherwise, the size is
            // the index's.
            runCodec = record.codec;
            runWidth = record.width;
            runHeight = record.height;
            survey.sizes.push_back({runWidth, runHeight});
            // If no decoder can be opened, the size counts as known and the index's values stay.
            sized = !OpenSizeProbe(runCodec);
        }
        if (!sized) sized = ProbeSize(*frame, survey.sizes.back());
        // The frame at or past the end is included, as in CopyFrames().
        if (frame->positionMs >= m_end) break;
    }
    if (codecs->CloseVideoDecode) codecs->CloseVideoDecode(m_engine.m_exportDecoder);
    // n frames span n - 1 intervals: 251 frames over 10000 ms give 25. One frame alone, or a clock
    // that stands still or runs backwards, gives no measure; ClipRate() takes a rate of 0 as not
    // measured and asks the store.
    if (frames >= 2 && last > first)
        survey.rate = static_cast<float>(static_cast<double>(frames - 1) * 1000.0 /
                                         static_cast<double>(last - first));
    return survey;
}

bool ClipExport::OpenSizeProbe(std::int32_t codec) {
    const CodecTable* codecs = m_engine.m_codecs;
    const LibCodecId library = LibCodecFor(codec);
    if (library == LibCodecId::None || !codecs->OpenVideoDecode || !codecs->DecodeFrameKeep ||
        !codecs->GetDecodedPicture)
        return false;
    // The decoder learns the size from the stream; the one it opens with
    // only sizes its output buffer, which the probe does not use.
    return codecs->OpenVideoDecode(m_engine.m_exportDecoder, library, 16, 16) > 0;
}

// size is changed only on success, so a damaged frame leaves the index's size in place and the
// survey tries the next one.
bool ClipExport::ProbeSize(const StoreFrame& frame, ClipSize& size) {
    const CodecTable* codecs = m_engine.m_codecs;
    const std::int32_t decoder = m_engine.m_exportDecoder;
    if (frame.payload == nullptr || frame.record.payloadLength == 0) return false;
    if (codecs->DecodeFrameKeep(decoder, frame.payload,
                                static_cast<std::int32_t>(frame.record.payloadLength)) != 0)
        return false;
    DecodedPicture picture{};
    if (codecs->GetDecodedPicture(decoder, &picture) != 0 || picture.width <= 0 ||
        picture.height <= 0)
        return false;
    size = {picture.width, picture.height};
    return true;
}

float ClipExport::ClipRate(float surveyed) {
    float rate = surveyed;
    if (rate == 0.0f) {
        const auto* stored =
            reinterpret_cast<const float*>(m_engine.Store(OBJ_MSG_GET_FRAME_RATE, m_channel));
        rate = stored != nullptr ? *stored : 0.0f;
    }
    // Zero, negative, NaN and infinite rates all end as 1, so the rate that Report() divides by is
    // never zero; a rate of 60 is cut to 30.
    if (!std::isfinite(rate) || rate < kMinExportRate) rate = kMinExportRate;
    return std::min(rate, kMaxExportRate);
}

// Leaves at the end of the segment, when the store has no more frames, on shutdown or on a
// failure. Report() tells these apart by m_reachedEnd, m_lastPosition, m_aborted and m_failedFile.
void ClipExport::CopyFrames() {
    for (const StoreFrame* frame = m_engine.StoreFrameAnswer(OBJ_MSG_NEXT_FRAME, m_channel);
         frame != nullptr; frame = m_engine.StoreFrameAnswer(OBJ_MSG_NEXT_FRAME, m_channel)) {
        if (!m_engine.m_running.load()) {
            m_aborted = true;  // the module is shutting down
            return;
        }
        m_readAny = true;
        const StoreFrame current = *frame;
        // Set before writing, so it names the last frame read even if that frame was left out.
        m_lastPosition = current.positionMs;
        if (NeedsNewFile(current) && !OpenNextFile(current)) return;
        if (!WriteFrame(current)) return;
        if (current.positionMs >= m_end) {
            m_reachedEnd = true;
            return;
        }
        m_engine.Host(HUB_MSG_SET_PROGRESS_POS, current.positionMs - m_start);
    }
}

// Compares with the index size the file was opened for, not with m_clipSize: the two can differ,
// and a comparison with the decoded size would then ask for a new file at every frame.
bool ClipExport::NeedsNewFile(const StoreFrame& frame) const {
    return !m_open || frame.record.codec != m_fileCodec || frame.record.width != m_fileWidth ||
           frame.record.height != m_fileHeight;
}

bool ClipExport::OpenNextFile(const StoreFrame& frame) {
    if (m_open) {
        const bool empty = m_written == 0;
        CloseFile();
        if (empty) {
            FailEmptyFile();
            return false;
        }
    }
    const CodecTable* codecs = m_engine.m_codecs;
    const std::int32_t width = frame.record.width;
    const std::int32_t height = frame.record.height;
    m_fileName = NumberedPath(m_path, m_files);
    m_progressText = "Output " + m_fileName + " ..";
    m_engine.Host(HUB_MSG_SET_PROGRESS_TEXT, reinterpret_cast<MsgArg>(m_progressText.c_str()));
    // The pictures' own size; the index's may be damaged.
    m_clipSize = static_cast<std::size_t>(m_files) < m_survey.sizes.size()
                     ? m_survey.sizes[static_cast<std::size_t>(m_files)]
                     : ClipSize{width, height};
    if (frame.record.codec == CODEC_MJPEG_REC) SetUpTranscoder(m_clipSize.width, m_clipSize.height);
    const bool opened = codecs->OpenAVI(m_fileName.c_str()) != 0 &&
                        codecs->SetVideoInfo(m_clipSize.width, m_clipSize.height,
                                             ClipCodecFor(frame.record.codec), m_rate) != 0 &&
                        codecs->WriteAVIHeader() != 0;
    // Counted even if opening failed, so Report() can take m_files > 1 to mean that an earlier
    // file exists.
    ++m_files;
    m_fileCodec = frame.record.codec;
    m_fileWidth = width;
    m_fileHeight = height;
    // Must be cleared before the failure branch: CloseFile() deletes the file when this is 0, and
    // a count left from the previous file would skip that.
    m_written = 0;
    m_leftOutOfFile = 0;
    m_open = true;
    if (!opened) {
        CloseFile();
        Fail(m_fileName, "it could not be created");
        return false;
    }
    return true;
}

// Both codecs are closed first because the survey or an earlier clip file may have used the same
// handles. The pixel formats are set before each open, and a function the table lacks is skipped.
void ClipExport::SetUpTranscoder(std::int32_t width, std::int32_t height) {
    const CodecTable* codecs = m_engine.m_codecs;
    const std::int32_t encoder = m_engine.m_exportEncoder;
    const std::int32_t decoder = m_engine.m_exportDecoder;
    if (codecs->CloseVideoDecode) codecs->CloseVideoDecode(decoder);
    if (codecs->CloseVideoEncode) codecs->CloseVideoEncode(encoder);
    if (codecs->SetQuality) codecs->SetQuality(encoder, 100);
    if (codecs->PixelFormat) codecs->PixelFormat(encoder, LibPixelFormat::Yuyv422);
    if (codecs->OpenVideoEncode) codecs->OpenVideoEncode(encoder, LibCodecId::Mpeg4, width, height);
    // The decoder writes what the encoder reads.
    if (codecs->PixelFormat) codecs->PixelFormat(decoder, LibPixelFormat::Yuvj422p);
    if (codecs->SetDePixelFormat) codecs->SetDePixelFormat(decoder, LibPixelFormat::Yuyv422);
    if (codecs->OpenVideoDecode) codecs->OpenVideoDecode(decoder, LibCodecId::Mjpeg, width, height);
}

// Removes the file if no frame went into it. m_written is left as it is, so the caller decides
// whether an empty file is a failure.
void ClipExport::CloseFile() {
    m_engine.m_codecs->CloseAVI();
    m_open = false;
    if (m_written == 0) {
        std::error_code ignored;
        std::filesystem::remove(m_fileName, ignored);
    }
}

// Returns false only when the export must stop. A frame without payload, in a format copied as
// recorded, is passed over and the export goes on.
bool ClipExport::WriteFrame(const StoreFrame& frame) {
    std::int32_t result = 0;
    bool attempted = false;
    if (frame.record.codec == CODEC_MJPEG_REC) {
        // Every MJPEG frame is a picture of its own: one that cannot be
        // converted is left out and the clip goes on without it. A clip
        // that cannot convert at all stops here.
        switch (TranscodeAndWrite(frame, &result)) {
            case Conversion::kWritten:
                attempted = true;
                break;
            case Conversion::kPictureLeftOut:
                // The reason is kept for the first picture left out of each file; FailEmptyFile()
                // quotes it if none gets through.
                if (m_leftOutOfFile++ == 0) m_firstLeftOutReason = m_convertFailure;
                ++m_leftOut;
                return true;
            case Conversion::kImpossible:
                Fail(m_fileName, m_convertFailure.c_str());
                return false;
        }
    } else if (frame.payload != nullptr && frame.record.payloadLength > 0) {
        attempted = true;
        result = m_engine.m_codecs->WriteVideoFrame(
            frame.payload, static_cast<std::int32_t>(frame.record.payloadLength),
            frame.record.keyFlag != 0 ? 1 : 0);
    }
    if (attempted && result > 0) {
        ++m_written;
        ++m_total;
    }
    // A refused frame before the first one written waits for a key frame;
    // a refused frame after it is a write failure.
    if (attempted && result <= 0 && m_written > 0) {
        Fail(m_fileName, "writing to it failed");
        return false;
    }
    return true;
}

// Decodes into the engine's buffer, encodes from there into m_output and writes that. *result is
// set only for kWritten and holds the library's answer, which may still be a refusal; for the
// other outcomes m_convertFailure says why.
ClipExport::Conversion ClipExport::TranscodeAndWrite(const StoreFrame& frame,
                                                     std::int32_t* result) {
    const CodecTable* codecs = m_engine.m_codecs;
    std::vector<std::uint8_t>& picture = m_engine.m_decodeBuffer;
    const std::size_t bytes = Yuy2Bytes(m_clipSize.width, m_clipSize.height);
    // Relative to the segment start, and 0.0 for a frame before it: position 4500 with a start of
    // 2000 gives 2.5.
    const std::string at = " at " +
                           Seconds((std::max(frame.positionMs, m_start) - m_start) / 1000.0) +
                           " s of the segment";
    // None of these conditions depends on the picture's own data, so they stop the export instead
    // of leaving one picture out.
    if (bytes == 0 || bytes > picture.size() || !codecs->DecodeFrame || !codecs->EncodeFrame) {
        m_convertFailure = "the MJPEG pictures cannot be converted at " +
                           std::to_string(m_clipSize.width) + "x" +
                           std::to_string(m_clipSize.height);
        return Conversion::kImpossible;
    }
    if (frame.payload == nullptr || frame.record.payloadLength == 0 ||
        codecs->DecodeFrame(m_engine.m_exportDecoder, frame.payload, picture.data(),
                            static_cast<std::int32_t>(frame.record.payloadLength)) != 0) {
        m_convertFailure = "the recorded MJPEG picture" + at + " could not be decoded";
        return Conversion::kPictureLeftOut;
    }
    std::int32_t key = 0;
    const std::int32_t encoded =
        codecs->EncodeFrame(m_engine.m_exportEncoder, picture.data(), m_output.data(),
                            static_cast<std::int32_t>(m_output.size()), &key);
    if (encoded <= 0) {
        m_convertFailure = "the picture" + at + " could not be converted to MPEG-4";
        return Conversion::kPictureLeftOut;
    }
    *result = codecs->WriteVideoFrame(m_output.data(), encoded, key);
    return Conversion::kWritten;
}

void ClipExport::FailEmptyFile() {
    if (m_leftOutOfFile == 0) {
        Fail(m_fileName, "no frame of it could be written");
        return;
    }
    const std::string reason = "none of its " + std::to_string(m_leftOutOfFile) +
                               " MJPEG pictures could be converted (" + m_firstLeftOutReason + ")";
    Fail(m_fileName, reason.c_str());
}

// Only records the failure; Finish() removes the file and Report() shows the reason.
void ClipExport::Fail(const std::string& file, const char* reason) {
    m_failedFile = file;
    m_reason = reason;
}

// ------------------------------------------------------------ finish

void ClipExport::Finish() {
    m_engine.Host(HUB_MSG_SHOW_PROGRESS, 0);
    if (m_open) {
        const bool empty = m_written == 0;
        CloseFile();
        // A failure already noted, such as an impossible conversion of the first picture, keeps
        // its more exact reason.
        if (empty && m_failedFile.empty()) FailEmptyFile();
    }
    // A file the export failed on is not a clip: it is not left behind.
    if (!m_failedFile.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_failedFile, ignored);
    }
}

// Shows at most one box. Nothing read and a failed file are handled before the completeness check,
// which applies to a clip that was written without a failure.
void ClipExport::Report() {
    if (m_aborted) return;
    const std::string failed = m_engine.Text(kTextBackupFailed, "Backup Failed") + "\n";
    if (!m_readAny) {
        m_engine.Box(BoxIcon::Critical, m_warning,
                     failed + "The clip file " + m_path +
                         " was not written: no frame of the marked segment could be read.");
        return;
    }
    // Playing time at the declared rate: 250 frames at 25 per second are 10.0 s.
    const double heldSeconds = static_cast<double>(m_total) / static_cast<double>(m_rate);
    const std::string held = m_total == 0
                                 ? std::string()
                                 : " The clip holds " + Seconds(heldSeconds) + " s of the " +
                                       Seconds((m_end - m_start) / 1000.0) + " s marked.";
    if (!m_failedFile.empty()) {
        // The failed file is gone; earlier files of the export stay whole.
        const std::string earlier = m_files > 1 ? " The clip files before it stay." : std::string();
        m_engine.Box(BoxIcon::Critical, m_warning,
                     failed + "The clip file " + m_failedFile + " was not written: " + m_reason +
                         "." + earlier);
        return;
    }
    // Pictures the clip goes on without.
    std::string leftOut;
    if (m_leftOut > 0) {
        leftOut =
            "\n" + m_engine.Text(kTextPicturesLeftOut,
                                 "Pictures that could not be converted and were left out: %d");
        if (const std::size_t at = leftOut.find("%d"); at != std::string::npos)
            leftOut.replace(at, 2, std::to_string(m_leftOut));
    }
    // Frames that stop well before the segment end (or the section's end)
    // were lost to the recording.
    const std::uint32_t recordedEnd = std::min(m_end, m_engine.Duration());
    // Judged against the shorter of mark and recording: a segment marked to 60000 in a section of
    // 45000 counts as whole when its frames run to about 45000. kGapMs is the shortfall tolerated
    // before that point.
    if (!m_reachedEnd && m_lastPosition + kGapMs < recordedEnd) {
        m_engine.Box(BoxIcon::Warning, m_warning,
                     "The clip file " + m_path + " is incomplete: the frames after " +
                         Seconds((std::max(m_lastPosition, m_start) - m_start) / 1000.0) +
                         " s of the segment could not be read." + held + leftOut);
        return;
    }
    m_engine.Box(m_leftOut > 0 ? BoxIcon::Warning : BoxIcon::Information, m_warning,
                 m_engine.Text(kTextBackupComplete, "Backup Complete") + leftOut);
}

}  // namespace playback
