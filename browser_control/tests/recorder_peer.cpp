// A recorder's network server for the viewer's tests: HB_HostLink.so bound
// with this program standing in for its hub, serving four channels whose
// pictures the codec library VidForge.so encodes (MPEG-4, as a recorder's
// do), and the web files of the "WebViewer" folder beside the library. The
// account is "admin" with password "secret". Prints "ready" once listening.
//
//   recorder_peer <HB_HostLink.so> <VidForge.so> <port>
#include <QCoreApplication>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hub/codec_table.h"
#include "hub/frame_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "platform/dynlib.h"

namespace {

// Sizes the arrays in Recorder and bounds the channel numbers Answer() accepts; the list of names
// in main() has to match it.
constexpr int kChannels = 4;
constexpr int kWidth = 160, kHeight = 120;

struct Recorder {
    std::int32_t port = 0;
    CodecTable codecs{};
    std::array<SourceRecord, kChannels> sources{};
    std::array<CameraInfoRecord, kChannels> cameras{};
    // Owns the pixels; the entries of `frames` only point into these buffers, so they must not be
    // resized once the server runs.
    std::array<std::vector<std::uint8_t>, kChannels> pictures;
    std::array<VideoFrame, kChannels> frames{};
};
// Answer() hands out addresses inside this object. Static storage keeps them valid for as long as
// the library may use them.
Recorder g_recorder;

// Each channel a flat grey of its own (YUYV).
void MakePictures() {
    for (int c = 0; c < kChannels; ++c) {
        auto& picture = g_recorder.pictures[static_cast<std::size_t>(c)];
        // YUYV takes two bytes a pixel: 160 * 120 * 2 = 38400 bytes.
        picture.resize(kWidth * kHeight * 2);
        for (std::size_t i = 0; i < picture.size(); i += 2) {
            // Even bytes are brightness and odd bytes colour, where 128 means none. The channels
            // get 40, 90, 140 and 190, far enough apart to be told from one another after lossy
            // encoding.
            picture[i] = static_cast<std::uint8_t>(40 + 50 * c);
            picture[i + 1] = 128;
        }
    }
}

// Answers the requests the library would send to its hub. The result is a number or an address
// carried in a MsgArg, with 0 for an unknown message or a channel out of range.
MsgArg Answer(const RouteRecord& r) {
    // p1 is a channel number for some messages and an address for others, such as the login check.
    // `index` may therefore be used only once `channel` has been found true.
    const bool channel = r.p1 >= 0 && r.p1 < kChannels;
    const auto index = static_cast<std::size_t>(r.p1);
    switch (r.message) {
        case OBJ_MSG_CHECK_LOGIN:
            return std::strcmp(reinterpret_cast<const char*>(r.p1), "admin") == 0 &&
                   std::strcmp(reinterpret_cast<const char*>(r.p2), "secret") == 0;
        case OBJ_MSG_GET_SOURCE_COUNT:
            return kChannels;
        case OBJ_MSG_GET_SOURCE:
            return channel ? reinterpret_cast<MsgArg>(&g_recorder.sources[index]) : 0;
        case OBJ_MSG_GET_CAM_SETTINGS:
            return channel ? reinterpret_cast<MsgArg>(&g_recorder.cameras[index]) : 0;
        case OBJ_MSG_GET_PORT_SETTING:
            return reinterpret_cast<MsgArg>(&g_recorder.port);
        case OBJ_MSG_GET_VIDEO_CODEC_TABLE:
            return reinterpret_cast<MsgArg>(&g_recorder.codecs);
        case OBJ_MSG_CREATE_CODEC:
            return g_recorder.codecs.CreateCodec();
        case OBJ_MSG_GET_FRAME_BUFFER: {
            if (!channel) return 0;
            VideoFrame& frame = g_recorder.frames[index];
            frame.header.width = kWidth;
            frame.header.height = kHeight;
            // The picture stays the same, so the rising number is what marks each request as a new
            // frame.
            ++frame.header.sequence;
            // Lent, not copied: the caller reads straight from the buffer filled by
            // MakePictures().
            frame.data = g_recorder.pictures[index].data();
            return reinterpret_cast<MsgArg>(&frame);
        }
        default:
            return 0;
    }
}

// Only routed requests carry a record to unpack. The test for 0 comes before the dereference, and
// any other message is answered with 0.
MsgArg HubCallback(std::int32_t message, MsgArg p1, MsgArg) {
    return message == HB_MSG_ROUTE && p1 != 0 ? Answer(*reinterpret_cast<const RouteRecord*>(p1))
                                              : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    QCoreApplication app(argc, argv);
    // Set before the library starts, because the library gets the port by asking for it through
    // Answer().
    g_recorder.port = std::stoi(argv[3]);
    const char* names[kChannels] = {"Gate", "Yard", "Hall", "Dock"};
    for (int i = 0; i < kChannels; ++i)
        std::snprintf(g_recorder.sources[static_cast<std::size_t>(i)].Name,
                      sizeof g_recorder.sources[0].Name, "%s", names[i]);
    MakePictures();

    std::string error;
    auto codec = platform::DynamicLibrary::Open(argv[2], &error);
    // The server is tried only after the codec has opened, so a single check covers both, and
    // `error` still holds the message of the one that failed. Both handles stay in scope until
    // main() returns, as the tables filled below point into these libraries.
    auto server = codec ? platform::DynamicLibrary::Open(argv[1], &error) : nullptr;
    if (!server) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    CodecTable& t = g_recorder.codecs;
    t.Init = codec->Function<codec_fn::Init>("Init");
    t.CreateCodec = codec->Function<codec_fn::CreateCodec>("CreateCodec");
    t.OpenVideoEncode = codec->Function<codec_fn::OpenVideoEncode>("OpenVideoEncode");
    t.CloseVideoEncode = codec->Function<codec_fn::CloseVideoEncode>("CloseVideoEncode");
    t.EncodeFrame = codec->Function<codec_fn::EncodeFrame>("EncodeFrame");
    t.SetGOP = codec->Function<codec_fn::SetGOP>("SetGOP");
    t.SetQuality = codec->Function<codec_fn::SetQuality>("SetQuality");
    t.PixelFormat = codec->Function<codec_fn::PixelFormat>("PixelFormat");
    if (t.Init == nullptr || t.CreateCodec == nullptr || t.EncodeFrame == nullptr) return 1;
    // Done before the server is bound, so the codec is ready when a request to create one comes
    // in.
    t.Init();

    auto outlet = server->Function<MsgOutletFn>("MsgOutlet");
    OutletRecord first{};
    OutletCallbackRecord second{};
    // Has to be in place before the outlet is called, since this record is how the library learns
    // where to send its requests.
    second.callback = HubCallback;
    // A successful bind returns the address of the first record, with the dispatcher filled in;
    // any other result means there is nothing to call.
    if (outlet == nullptr || outlet(&first, &second) != &first) return 1;
    first.dispatcher(HB_MSG_INIT, 0, 0);
    if (first.dispatcher(HB_MSG_START, 0, 0) != 1) return 1;
    std::printf("ready\n");
    // Standard output to a pipe is buffered in blocks, so without the flush a waiting test would
    // not see "ready" while the server runs.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
