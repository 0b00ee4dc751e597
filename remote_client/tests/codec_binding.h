#pragma once
// The codec library's video entries bound by name into a CodecTable, as the
// hub's codec agent binds them, for the programs that stand in for the hub:
// the test server, the tests and the benchmark.
#include <type_traits>

#include "hub/codec_table.h"
#include "platform/dynlib.h"

namespace tether::test {

// Binds the video coding entries and initialises the library; false when
// the library lacks them.
inline bool BindVideoCodecs(const platform::DynamicLibrary& library, CodecTable& codecs) {
    const auto take = [&library](const char* name, auto& entry) {
        entry = library.Function<std::remove_reference_t<decltype(entry)>>(name);
    };
    take("Init", codecs.Init);
    take("CreateCodec", codecs.CreateCodec);
    take("OpenVideoEncode", codecs.OpenVideoEncode);
    take("CloseVideoEncode", codecs.CloseVideoEncode);
    take("EncodeFrame", codecs.EncodeFrame);
    take("OpenVideoDecode", codecs.OpenVideoDecode);
    take("CloseVideoDecode", codecs.CloseVideoDecode);
    take("DecodeFrame", codecs.DecodeFrame);
    take("SetGOP", codecs.SetGOP);
    take("SetQuality", codecs.SetQuality);
    take("GetRealSize", codecs.GetRealSize);
    take("PixelFormat", codecs.PixelFormat);
    take("SetDePixelFormat", codecs.SetDePixelFormat);
    if (codecs.Init == nullptr || codecs.CreateCodec == nullptr || codecs.EncodeFrame == nullptr ||
        codecs.DecodeFrame == nullptr)
        return false;
    codecs.Init();
    return true;
}

}  // namespace tether::test
