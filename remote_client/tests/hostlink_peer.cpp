// A recorder's network server for the client's tests: HB_HostLink.so bound
// as the hub binds it, with this program as the hub. It serves four
// channels; their fixture encoder makes a key frame every fifth picture
// whose bytes hold the protocol's trailer. Given the codec library and a
// picture size, the channels show moving pictures of that size and the
// server encodes them as MPEG-4. Prints "ready" once listening.
//
//   hostlink_peer <library> <port> [<codec library> <width>x<height>]
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec_binding.h"
#include "hub/codec_table.h"
#include "hub/frame_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "platform/dynlib.h"

namespace {

constexpr int kChannels = 4;
std::int32_t g_port = 0;
CameraInfoRecord g_cameras[kChannels]{};
SourceRecord g_sources[kChannels]{};
int g_width = 64;
int g_height = 48;
bool g_moving = false;
// The pixel bytes that the frame records below point to. They are sized once in main, before the
// server starts.
std::vector<std::uint8_t> g_pictures[kChannels];
VideoFrame g_frames[kChannels]{};
CodecTable g_codecs{};
std::int32_t g_nextSlot = 0;
// Pictures encoded so far, counted for each slot, so every slot has its own key frame rhythm.
std::int32_t g_encoded[16]{};

std::int32_t Create() {
    return g_nextSlot++;
}
// Refuses an empty or negative size with -1; the slot and the codec are not looked at.
std::int32_t Open(std::int32_t, LibCodecId, std::int32_t w, std::int32_t h) {
    return w > 0 && h > 0 ? 1 : -1;
}
void Close(std::int32_t) {}
void Quality(std::int32_t, std::int32_t) {}
// "<slot>:<n> NT><NH" followed by filler up to a length that varies.
std::int32_t Encode(std::int32_t slot, const std::uint8_t*, std::uint8_t* out, std::int32_t size,
                    std::int32_t* key) {
    // The mask keeps the index inside the 16 counters, so slot 17 would share the counter of slot
    // 1. Counts 0, 5, 10 and so on are key frames.
    const int n = g_encoded[slot & 15]++;
    *key = n % 5 == 0 ? 1 : 0;
    std::string data = std::to_string(slot) + ":" + std::to_string(n) + " NT><NH";
    // Slot 2 at count 8 gives "2:8 NT><NH", 10 bytes, and 100 bytes of filler, 110 in all. Lengths
    // repeat every seven pictures and key frames every five, so key frames vary in length too.
    data.resize(data.size() + static_cast<std::size_t>(n % 7) * 100, 'x');
    // Nothing is written when the data does not fit, but the count has already moved on.
    if (static_cast<std::int32_t>(data.size()) > size) return -1;
    std::memcpy(out, data.data(), data.size());
    return static_cast<std::int32_t>(data.size());
}

// A YUY2 picture that moves with the sequence: diagonal bands of the
// channel's own slope, and a bright square that travels.
void Paint(std::vector<std::uint8_t>& picture, int channel, std::uint32_t sequence) {
    // The modulus keeps the square's right edge inside the picture: at width 64 sequence 20 gives
    // 60 % 48 = 12. At width 16 it would be zero, hence the lower bound of 1.
    const int square = static_cast<int>(sequence * 3) % std::max(1, g_width - 16);
    for (int y = 0; y < g_height; ++y) {
        std::uint8_t* row = picture.data() + static_cast<std::size_t>(y) * g_width * 2;
        for (int x = 0; x < g_width; ++x) {
            const bool inSquare = x >= square && x < square + 16 && y >= 8 && y < 24;
            // The bands stay between 16 and 143, so the square at 235 stands out. Channel 1 at x
            // 10, y 4 and sequence 60 gives 138, masked to 10, and so 26.
            row[x * 2] =
                inSquare
                    ? 235
                    : static_cast<std::uint8_t>(
                          16 + ((x + y * (channel + 1) + static_cast<int>(sequence) * 2) & 0x7F));
            // Every second byte is colour, U at even x and V at odd x. U tells the channels apart
            // (128, 120, 112, 104) and V changes with the row.
            row[x * 2 + 1] =
                static_cast<std::uint8_t>(x % 2 == 0 ? 128 - channel * 8 : 128 + y % 32);
        }
    }
}

// Answers with a number or with the address of a global, which stays valid as long as the process
// runs.
MsgArg Answer(const RouteRecord& r) {
    // What p1 holds depends on the message: a channel number for some, the address of the user
    // name for a login. The range check counts only in the cases that use it.
    const bool channel = r.p1 >= 0 && r.p1 < kChannels;
    switch (r.message) {
        case OBJ_MSG_CHECK_LOGIN:
            return std::strcmp(reinterpret_cast<const char*>(r.p1), "admin") == 0 &&
                           std::strcmp(reinterpret_cast<const char*>(r.p2), "secret") == 0
                       ? 1
                       : 0;
        case OBJ_MSG_GET_SOURCE_COUNT:
            return kChannels;
        case OBJ_MSG_GET_SOURCE:
            return channel ? reinterpret_cast<MsgArg>(&g_sources[r.p1]) : 0;
        case OBJ_MSG_GET_CAM_SETTINGS:
            return channel ? reinterpret_cast<MsgArg>(&g_cameras[r.p1]) : 0;
        case OBJ_MSG_GET_PORT_SETTING:
            return reinterpret_cast<MsgArg>(&g_port);
        case OBJ_MSG_GET_VIDEO_CODEC_TABLE:
            return reinterpret_cast<MsgArg>(&g_codecs);
        case OBJ_MSG_CREATE_CODEC:
            return g_codecs.CreateCodec();
        case OBJ_MSG_GET_FRAME_BUFFER: {
            if (!channel) return 0;
            VideoFrame& f = g_frames[r.p1];
            f.header.width = static_cast<std::uint16_t>(g_width);
            f.header.height = static_cast<std::uint16_t>(g_height);
            // Each request moves the channel on by one picture, even when the picture is still.
            // The record and its pixels are reused, so the next request for the channel overwrites
            // this answer.
            f.header.sequence++;
            std::vector<std::uint8_t>& picture = g_pictures[r.p1];
            if (g_moving) Paint(picture, static_cast<int>(r.p1), f.header.sequence);
            f.data = picture.data();
            return reinterpret_cast<MsgArg>(&f);
        }
        default:
            return 0;
    }
}

// Only routed messages get an answer; p1 is then the address of the route record.
MsgArg HubCallback(std::int32_t message, MsgArg p1, MsgArg) {
    if (message == HB_MSG_ROUTE && p1 != 0)
        return Answer(*reinterpret_cast<const RouteRecord*>(p1));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) return 2;
    QCoreApplication app(argc, argv);
    g_port = std::stoi(argv[2]);
    // Declared at this level so that the library stays loaded while the server calls the functions
    // in g_codecs.
    std::unique_ptr<platform::DynamicLibrary> codecLibrary;
    if (argc == 5) {
        std::string error;
        codecLibrary = platform::DynamicLibrary::Open(argv[3], &error);
        // The size is read only once the library is bound. Sides under 16 are refused, as the
        // travelling square is 16 pixels wide.
        if (!codecLibrary || !tether::test::BindVideoCodecs(*codecLibrary, g_codecs) ||
            std::sscanf(argv[4], "%dx%d", &g_width, &g_height) != 2 || g_width < 16 ||
            g_height < 16) {
            std::fprintf(stderr, "codec library: %s\n", error.c_str());
            return 1;
        }
        g_moving = true;
    } else {
        // The fixture fills only these five entries; the others stay null.
        g_codecs.CreateCodec = Create;
        g_codecs.OpenVideoEncode = Open;
        g_codecs.CloseVideoEncode = Close;
        g_codecs.EncodeFrame = Encode;
        g_codecs.SetQuality = Quality;
    }
    // This has to wait until the picture size is final. Without the codec library the pictures
    // keep this fill, and the fixture encoder ignores it.
    for (auto& picture : g_pictures)
        picture.assign(static_cast<std::size_t>(g_width) * g_height * 2, 0x80);
    const char* names[kChannels] = {"Gate", "Yard", "Hall", "Dock"};
    for (int i = 0; i < kChannels; ++i) {
        std::strcpy(g_sources[i].Name, names[i]);
        // A different value for each channel, 40 to 43, lets a test tell whose record it was
        // given.
        g_cameras[i].Brightness = 40 + i;
    }

    std::string error;
    auto library = platform::DynamicLibrary::Open(argv[1], &error);
    if (!library) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto outlet = library->Function<MsgOutletFn>("MsgOutlet");
    OutletRecord first{};
    OutletCallbackRecord second{};
    second.callback = HubCallback;
    // The library takes the hub's callback from the second record and puts its dispatcher in the
    // first, so no message can be sent before this call.
    outlet(&first, &second);
    first.dispatcher(HB_MSG_INIT, 0, 0);
    if (first.dispatcher(HB_MSG_START, 0, 0) != 1) return 1;
    std::printf("ready\n");
    // Output to a pipe is buffered, so without the flush a parent waiting for "ready" would see
    // nothing while the event loop runs.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
