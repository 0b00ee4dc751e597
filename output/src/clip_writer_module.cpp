// XO_ClipWriter: the output-file module. It turns pictures into files: JPEG
// snapshots of a window or of a raw camera frame, and AVI clips written frame
// by frame from raw frames, ready-compressed frames or an 800 x 600 canvas
// composed of several panes with text. The host and the alarms use the
// snapshot messages; the clip and composer messages serve a clip writer.
//
// Every message runs on the sender's thread, which is the user-interface
// thread (window pictures and the Save dialog need it); the conversion
// buffer and the last window picture are shared by all messages without a
// lock for that reason. A snapshot or a file write that fails answers -1.
#include <QGuiApplication>
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "avi_writer.h"
#include "foundation/export.h"
#include "foundation/message_table.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/output_records.h"
#include "jpeg_writer.h"
#include "pane_composer.h"
#include "platform/atomic_file.h"
#include "snapshot.h"
#include "window_capture.h"
#include "yuy2_to_bgr.h"

namespace output {
namespace {

constexpr MsgArg kFailed = -1;
constexpr int kJpegQuality = 100;

// The module's one object, made by XO_MSG_INIT and deleted by XO_MSG_EXIT.
struct ClipWriter {
    // The target of every YUY2 conversion: rows of width x 3 bytes.
    std::vector<std::uint8_t> bgr = std::vector<std::uint8_t>(kMaxFramePixels * 3);
    Yuy2Converter converter;
    WindowCapture capture;
    std::string snapshotFolder;
    AviWriter avi;
    std::unique_ptr<PaneComposer> composer;

    // The composer, made at its first use: it paints text, which needs the
    // application's fonts. Null without a graphical application.
    PaneComposer* Composer() {
        if (!composer && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
            composer = std::make_unique<PaneComposer>();
        return composer.get();
    }

    // Converts a frame into `bgr`; false for a frame that is missing, empty
    // or larger than the buffer.
    bool Convert(const Yuy2FrameRecord* frame) {
        if (frame == nullptr || frame->pixels == nullptr || frame->width <= 0 ||
            frame->height <= 0 ||
            static_cast<std::int64_t>(frame->width) * frame->height > kMaxFramePixels)
            return false;
        converter.Convert(frame->pixels, frame->width, frame->height, bgr.data());
        return true;
    }

    bool SaveCapture(const std::string& path) const {
        const QImage* picture = capture.Last();
        return picture != nullptr &&
               SaveJpeg(path, picture->constBits(), picture->width(), picture->height(),
                        static_cast<int>(picture->bytesPerLine()), kJpegQuality);
    }
};

std::unique_ptr<ClipWriter> g_writer;
// Kept from the binding; the module sends nothing to the hub.
OutletCallbackRecord* g_hub = nullptr;

const char* Text(MsgArg p) {
    return reinterpret_cast<const char*>(p);
}

MsgArg Init(MsgArg, MsgArg) {
    if (!g_writer) g_writer = std::make_unique<ClipWriter>();
    return 0;
}

MsgArg Exit(MsgArg, MsgArg) {
    g_writer.reset();
    return 0;
}

// The window is captured before any dialog opens, so that the dialog is
// not in the picture. An empty path asks for one; Cancel writes nothing.
MsgArg SnapshotWindow(MsgArg path, MsgArg window) {
    if (g_writer->capture.Capture(reinterpret_cast<QWidget*>(window)) == nullptr) return kFailed;
    std::string target = path != 0 ? Text(path) : "";
    if (target.empty()) {
        target = AskSnapshotPath(g_writer->snapshotFolder);
        if (target.empty()) return 0;
    }
    return g_writer->SaveCapture(target) ? 0 : kFailed;
}

MsgArg SaveYuy2Jpeg(MsgArg path, MsgArg frame) {
    const auto* record = reinterpret_cast<const Yuy2FrameRecord*>(frame);
    if (path == 0 || !g_writer->Convert(record)) return kFailed;
    return SaveJpeg(Text(path), g_writer->bgr.data(), record->width, record->height,
                    record->width * 3, kJpegQuality)
               ? 0
               : kFailed;
}

// The picture stays the module's and is replaced by the next capture.
MsgArg CaptureWindow(MsgArg window, MsgArg) {
    return reinterpret_cast<MsgArg>(g_writer->capture.Capture(reinterpret_cast<QWidget*>(window)));
}

// The recorder's own picture folder: private to the user, like the pictures.
MsgArg SetSnapshotFolder(MsgArg folder, MsgArg) {
    g_writer->snapshotFolder = folder != 0 ? Text(folder) : "";
    if (!g_writer->snapshotFolder.empty()) platform::EnsurePrivateFolder(g_writer->snapshotFolder);
    return 0;
}

MsgArg Result(bool ok) {
    return ok ? 0 : kFailed;
}

MsgArg OpenAvi(MsgArg path, MsgArg) {
    return Result(path != 0 && g_writer->avi.Open(Text(path)));
}

MsgArg CloseAvi(MsgArg, MsgArg) {
    g_writer->avi.Close();
    return 0;
}

MsgArg CreateVideoStream(MsgArg request, MsgArg) {
    const auto* r = reinterpret_cast<const VideoStreamRequest*>(request);
    return Result(r != nullptr &&
                  static_cast<std::int64_t>(r->width) * r->height <= kMaxFramePixels &&
                  g_writer->avi.CreateVideoStream(r->width, r->height, r->framesPerSecond));
}

MsgArg WriteYuy2Frame(MsgArg frame, MsgArg) {
    const auto* record = reinterpret_cast<const Yuy2FrameRecord*>(frame);
    return Result(g_writer->Convert(record) &&
                  g_writer->avi.WriteBgrFrame(g_writer->bgr.data(), record->width, record->height,
                                              record->width * 3));
}

MsgArg CreateCompressedStream(MsgArg request, MsgArg) {
    const auto* r = reinterpret_cast<const CompressedStreamRequest*>(request);
    return Result(r != nullptr && g_writer->avi.CreateCompressedStream(
                                      r->width, r->height, r->framesPerSecond, r->codec));
}

MsgArg WriteCompressedFrame(MsgArg frame, MsgArg) {
    const auto* r = reinterpret_cast<const CompressedFrameRecord*>(frame);
    return Result(r != nullptr &&
                  g_writer->avi.WriteCompressedFrame(r->data, r->sizeBytes, r->keyFrame != 0));
}

MsgArg CreateAudioStream(MsgArg request, MsgArg) {
    const auto* r = reinterpret_cast<const AudioStreamRequest*>(request);
    return Result(r != nullptr && g_writer->avi.CreateAudioStream(r->channels, r->sampleRate,
                                                                  r->bitsPerSample, r->codec));
}

MsgArg WriteAudio(MsgArg data, MsgArg sizeBytes) {
    return Result(sizeBytes > 0 && sizeBytes <= INT32_MAX &&
                  g_writer->avi.WriteAudio(reinterpret_cast<const std::uint8_t*>(data),
                                           static_cast<int>(sizeBytes)));
}

// A picture for a pane: blue-green-red rows of width x 3 bytes.
MsgArg ComposeSetPane(MsgArg pane, MsgArg frame) {
    const auto* r = reinterpret_cast<const Yuy2FrameRecord*>(frame);
    PaneComposer* composer = g_writer->Composer();
    return Result(composer != nullptr && r != nullptr &&
                  static_cast<std::int64_t>(r->width) * r->height <= kMaxFramePixels &&
                  composer->SetPane(static_cast<int>(pane), r->pixels, r->width, r->height));
}

// Composes the canvas and writes it as the next frame of the video stream.
MsgArg ComposeWrite(MsgArg, MsgArg) {
    PaneComposer* composer = g_writer->Composer();
    if (composer == nullptr) return kFailed;
    const QImage& canvas = composer->Compose();
    return Result(g_writer->avi.WriteBgrFrame(canvas.constBits(), canvas.width(), canvas.height(),
                                              static_cast<int>(canvas.bytesPerLine())));
}

MsgArg ComposeDrawText(MsgArg pane, MsgArg item) {
    PaneComposer* composer = g_writer->Composer();
    return Result(
        composer != nullptr && item != 0 &&
        composer->DrawText(static_cast<int>(pane), *reinterpret_cast<const OsdTextItem*>(item)));
}

MsgArg ComposeAddOsd(MsgArg pane, MsgArg item) {
    PaneComposer* composer = g_writer->Composer();
    return Result(
        composer != nullptr && item != 0 &&
        composer->AddOsd(static_cast<int>(pane), *reinterpret_cast<const OsdTextItem*>(item)));
}

MsgArg ComposeSetLayout(MsgArg type, MsgArg) {
    PaneComposer* composer = g_writer->Composer();
    if (composer == nullptr) return kFailed;
    composer->SetLayout(static_cast<int>(type));
    return 0;
}

MsgArg ComposeSetCaptions(MsgArg first, MsgArg second) {
    PaneComposer* composer = g_writer->Composer();
    if (composer == nullptr) return kFailed;
    composer->SetCaptions(Text(first), Text(second));
    return 0;
}

bool IsUp() {
    return g_writer != nullptr;
}

void Log(const char* line) {
    std::fprintf(stderr, "[XO_] %s\n", line);
}

const foundation::MessageHandler kHandlers[] = {
    {XO_MSG_INIT, "Init", Init, foundation::kInitFailed},
    {XO_MSG_EXIT, "Exit", Exit},
    {XO_MSG_OPEN_AVI, "OpenAvi", OpenAvi, kFailed},
    {XO_MSG_CLOSE_AVI, "CloseAvi", CloseAvi},
    {XO_MSG_CREATE_VIDEO_STREAM, "CreateVideoStream", CreateVideoStream, kFailed},
    {XO_MSG_WRITE_YUY2_FRAME, "WriteYuy2Frame", WriteYuy2Frame, kFailed},
    {XO_MSG_CREATE_AUDIO_STREAM, "CreateAudioStream", CreateAudioStream, kFailed},
    {XO_MSG_WRITE_AUDIO, "WriteAudio", WriteAudio, kFailed},
    {XO_MSG_SNAPSHOT_WINDOW, "SnapshotWindow", SnapshotWindow, kFailed},
    {XO_MSG_WRITE_COMPRESSED_FRAME, "WriteCompressedFrame", WriteCompressedFrame, kFailed},
    {XO_MSG_CREATE_COMPRESSED_STREAM, "CreateCompressedStream", CreateCompressedStream, kFailed},
    {XO_MSG_SAVE_YUY2_JPEG, "SaveYuy2Jpeg", SaveYuy2Jpeg, kFailed},
    {XO_MSG_CAPTURE_WINDOW, "CaptureWindow", CaptureWindow},
    {XO_MSG_SET_SNAPSHOT_FOLDER, "SetSnapshotFolder", SetSnapshotFolder},
    {XO_MSG_COMPOSE_SET_PANE, "ComposeSetPane", ComposeSetPane, kFailed},
    {XO_MSG_COMPOSE_WRITE, "ComposeWrite", ComposeWrite, kFailed},
    {XO_MSG_COMPOSE_DRAW_TEXT, "ComposeDrawText", ComposeDrawText, kFailed},
    {XO_MSG_COMPOSE_ADD_OSD, "ComposeAddOsd", ComposeAddOsd, kFailed},
    {XO_MSG_COMPOSE_SET_LAYOUT, "ComposeSetLayout", ComposeSetLayout, kFailed},
    {XO_MSG_COMPOSE_SET_CAPTIONS, "ComposeSetCaptions", ComposeSetCaptions, kFailed},
};

const foundation::MessageTable kTable{"XO_ClipWriter", kHandlers, XO_MSG_INIT, IsUp, Log};

MsgArg Dispatch(std::int32_t message, MsgArg p1, MsgArg p2) {
    return kTable.Dispatch(message, p1, p2);
}

}  // namespace
}  // namespace output

MOVARA_EXPORT OutletRecord* MsgOutlet(OutletRecord* first, OutletCallbackRecord* second) {
    if (first == nullptr) return nullptr;
    first->dispatcher = output::Dispatch;
    output::g_hub = second;
    return first;
}
