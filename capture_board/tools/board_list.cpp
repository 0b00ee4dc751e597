// BoardList: what the board SDK's stand-in makes of the system's capture
// nodes (devices, SDK channels, the board channel each feeds, the picture
// controls as raw SDK values), for scripts/check-board.sh to set beside
// v4l2-ctl's view of the same nodes.
#include <cstdio>
#include <filesystem>

#include "board_capture.h"
#include "platform/dynlib.h"
#include "platform/paths.h"

// Loads the SDK library by path, looks up its functions by name and prints one line per device and
// one per channel that opens. The calls keep to one order: start, device queries, then each
// channel opened, read and closed before the next, and the SDK ended last. The exit code is 2 when
// the library does not load, 1 when the SDK does not start and 0 otherwise.
int main(int argc, char** argv) {
    // An argument is made absolute against the current folder, so a bare file name is not left to
    // the loader's own search path.
    const std::filesystem::path library =
        argc > 1 ? std::filesystem::absolute(argv[1])
                 : platform::ExecutableFolder() / board::kSdkLibraryName;
    auto sdk = platform::DynamicLibrary::Open(library);
    if (!sdk) {
        std::printf("cannot load %s\n", library.c_str());
        return 2;
    }
    auto init = sdk->Function<std::int32_t (*)()>("TwInitSDK");
    auto devices = sdk->Function<std::int32_t (*)()>("TwGetDeviceCount");
    auto deviceHandle = sdk->Function<TwHandle (*)(std::int32_t)>("TwGetDeviceHandle");
    auto deviceDetail =
        sdk->Function<std::int32_t (*)(TwHandle, TwDeviceDetail*)>("TwGetDeviceDetail");
    auto channels = sdk->Function<std::int32_t (*)()>("TwGetChannelCount");
    auto open = sdk->Function<TwHandle (*)(std::int32_t)>("TwChannelOpen");
    auto detail = sdk->Function<std::int32_t (*)(TwHandle, TwChannelDetail*)>("TwGetChannelDetail");
    auto get =
        sdk->Function<std::int32_t (*)(TwHandle, std::int32_t, std::int32_t*)>("TwGetVideoPara");
    auto close = sdk->Function<std::int32_t (*)(TwHandle)>("TwChannelClose");
    auto uninit = sdk->Function<std::int32_t (*)()>("TwUninitSDK");
    if (!init || !init()) {
        std::printf("the SDK does not start\n");
        return 1;
    }
    std::printf("devices: %d\n", devices());
    for (std::int32_t d = 0; d < devices(); ++d) {
        TwDeviceDetail info{};
        deviceDetail(deviceHandle(d), &info);
        // The upper half of chipId is what gets printed: 0x68040000 gives 6804.
        std::printf("device %d: %s, %d inputs, chip %04X\n", d, info.busInfo, info.inputs,
                    info.chipId >> 16);
    }
    for (std::int32_t i = 0; i < channels(); ++i) {
        const TwHandle handle = open(i);
        // A channel that does not open has no handle to read or close, so it gets no line at all.
        if (handle == 0) continue;
        TwChannelDetail channel{};
        detail(handle, &channel);
        std::printf("SDK channel %d (board channel %d): device %d input %d \"%s\"", i,
                    board::BoardChannelOf(i), channel.device, channel.input, channel.name);
        const std::pair<const char*, std::int32_t> paras[] = {{"brightness", kTwBrightness},
                                                              {"contrast", kTwContrast},
                                                              {"saturation", kTwSaturation},
                                                              {"hue", kTwHue},
                                                              {"standard", kTwStandard}};
        for (const auto& [name, para] : paras) {
            std::int32_t value = 0;
            // A refused value shows as ? in its place, so it cannot be taken for a real 0.
            if (get(handle, para, &value))
                std::printf(" %s=%d", name, value);
            else
                std::printf(" %s=?", name);
        }
        std::printf("\n");
        close(handle);
    }
    // Must come before the return: the function pointers lead into the library that sdk holds, and
    // sdk is destroyed when main ends.
    uninit();
    return 0;
}
