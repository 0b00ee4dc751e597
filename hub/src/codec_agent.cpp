/*
 * Loads two codec libraries from one folder, looks their functions up by name into two tables, and
 * answers hub messages with the addresses of those tables. The agent is registered from
 * construction on, but until Init has run the tables are empty and no codec can be created.
 * Instances made on request are remembered, and the destructor closes their coders while the
 * libraries are still held. For measurements, two decode entries can be replaced by counting
 * functions that pass the call on.
 */
#include "codec_agent.h"

#include "hub/messages.h"
#include "module_resolver.h"

namespace {

// Fn is deduced from the table entry, so the symbol takes the type its field declares. The lookup
// goes by name alone: a field's type must be kept in step with the library's function by hand.
template <typename Fn>
void Take(const platform::DynamicLibrary& library, const char* name, Fn& entry) {
    entry = library.Function<Fn>(name);
}

// The check comes before the opening because loading a shared library already runs its
// initialisers. A refused file gives null, and Init then leaves that table empty.
std::unique_ptr<platform::DynamicLibrary> Load(const std::filesystem::path& path) {
    if (!TrustedFile(path)) return nullptr;
    return platform::DynamicLibrary::Open(path);
}

// The library's own decode entries behind the counting ones.
struct DecodeCounting {
    std::atomic<std::uint64_t>* counter = nullptr;
    codec_fn::DecodeFrame decodeFrame = nullptr;
    codec_fn::DecodeFrameKeep decodeFrameKeep = nullptr;
};
// One record for the process: the counting functions are plain functions with no agent passed to
// them, so they find the counter and the real entries here.
DecodeCounting g_counting;

// Counts before decoding, so a decode that fails is counted too. The addition is atomic because
// several threads may decode at once.
std::int32_t CountedDecodeFrame(std::int32_t slot, const std::uint8_t* input, std::uint8_t* output,
                                std::int32_t inputSizeBytes) {
    g_counting.counter->fetch_add(1);
    return g_counting.decodeFrame(slot, input, output, inputSizeBytes);
}

std::int32_t CountedDecodeFrameKeep(std::int32_t slot, const std::uint8_t* input,
                                    std::int32_t inputSizeBytes) {
    g_counting.counter->fetch_add(1);
    return g_counting.decodeFrameKeep(slot, input, inputSizeBytes);
}

}  // namespace

CodecAgent::CodecAgent(std::filesystem::path folder) : m_folder(std::move(folder)) {
    RegisterAs(OID_CODEC_AGENT);
}

// Unregisters first, so that messages no longer find the agent while it is taken down. Only
// instance numbers were kept, not which coders were opened on them, so all four kinds are closed
// for each. The library members are released after this body, which keeps the close functions
// callable here.
CodecAgent::~CodecAgent() {
    Unregister();
    for (std::int32_t instance : m_instances) {
        if (m_codecs.CloseVideoDecode != nullptr) m_codecs.CloseVideoDecode(instance);
        if (m_codecs.CloseVideoEncode != nullptr) m_codecs.CloseVideoEncode(instance);
        if (m_codecs.CloseAudioDecode != nullptr) m_codecs.CloseAudioDecode(instance);
        if (m_codecs.CloseAudioEncode != nullptr) m_codecs.CloseAudioEncode(instance);
    }
}

void CodecAgent::Init() {
    if ((m_videoLibrary = Load(m_folder / "VidForge.so"))) {
        const platform::DynamicLibrary& lib = *m_videoLibrary;
        m_codecs.module = m_videoLibrary.get();
        Take(lib, "Init", m_codecs.Init);
        Take(lib, "CreateCodec", m_codecs.CreateCodec);
        Take(lib, "OpenVideoEncode", m_codecs.OpenVideoEncode);
        Take(lib, "CloseVideoEncode", m_codecs.CloseVideoEncode);
        Take(lib, "EncodeFrame", m_codecs.EncodeFrame);
        Take(lib, "OpenVideoDecode", m_codecs.OpenVideoDecode);
        Take(lib, "CloseVideoDecode", m_codecs.CloseVideoDecode);
        Take(lib, "DecodeFrame", m_codecs.DecodeFrame);
        Take(lib, "ResetFrameType", m_codecs.ResetFrameType);
        Take(lib, "SetGOP", m_codecs.SetGOP);
        Take(lib, "SetQuality", m_codecs.SetQuality);
        Take(lib, "GetFrameIndex", m_codecs.GetFrameIndex);
        Take(lib, "GetRealSize", m_codecs.GetRealSize);
        Take(lib, "OpenAudioDecode", m_codecs.OpenAudioDecode);
        Take(lib, "CloseAudioDecode", m_codecs.CloseAudioDecode);
        Take(lib, "DecodeAudioFrame", m_codecs.DecodeAudioFrame);
        Take(lib, "GetWaveFormat", m_codecs.GetWaveFormat);
        Take(lib, "PixelFormat", m_codecs.PixelFormat);
        Take(lib, "SetDePixelFormat", m_codecs.SetDePixelFormat);
        Take(lib, "OpenAVI", m_codecs.OpenAVI);
        Take(lib, "WriteAVIHeader", m_codecs.WriteAVIHeader);
        Take(lib, "CloseAVI", m_codecs.CloseAVI);
        Take(lib, "WriteVideoFrame", m_codecs.WriteVideoFrame);
        Take(lib, "WriteAudioFrame", m_codecs.WriteAudioFrame);
        Take(lib, "SetVideoInfo", m_codecs.SetVideoInfo);
        Take(lib, "SetAudioInfo", m_codecs.SetAudioInfo);
        Take(lib, "OpenAudioEncode", m_codecs.OpenAudioEncode);
        Take(lib, "CloseAudioEncode", m_codecs.CloseAudioEncode);
        Take(lib, "EncodeAudioFrame", m_codecs.EncodeAudioFrame);
        Take(lib, "OpenConverter", m_codecs.OpenConverter);
        Take(lib, "CloseConverter", m_codecs.CloseConverter);
        Take(lib, "Convert", m_codecs.Convert);
        Take(lib, "DecodeFrameKeep", m_codecs.DecodeFrameKeep);
        Take(lib, "GetDecodedPicture", m_codecs.GetDecodedPicture);
        Take(lib, "WriteDecodedPicture", m_codecs.WriteDecodedPicture);
        if (m_codecs.Init != nullptr) m_codecs.Init();
    }
    // Does not depend on the video library: either table can be filled while the other stays
    // empty.
    if ((m_soundLibrary = Load(m_folder / "VoxPress.so"))) {
        const platform::DynamicLibrary& lib = *m_soundLibrary;
        m_sounds.module = m_soundLibrary.get();
        Take(lib, "SetCodecInfo", m_sounds.SetCodecInfo);
        Take(lib, "OpenEncode", m_sounds.OpenEncode);
        Take(lib, "CloseEncode", m_sounds.CloseEncode);
        Take(lib, "Encode", m_sounds.Encode);
        Take(lib, "OpenDecode", m_sounds.OpenDecode);
        Take(lib, "CloseDecode", m_sounds.CloseDecode);
        Take(lib, "Decode", m_sounds.Decode);
        Take(lib, "SetEncodeVolume", m_sounds.SetEncodeVolume);
        Take(lib, "SetCodecInfo1", m_sounds.SetCodecInfo1);
        Take(lib, "OpenEncode1", m_sounds.OpenEncode1);
        Take(lib, "CloseEncode1", m_sounds.CloseEncode1);
        Take(lib, "Encode1", m_sounds.Encode1);
        Take(lib, "OpenDecode1", m_sounds.OpenDecode1);
        Take(lib, "CloseDecode1", m_sounds.CloseDecode1);
        Take(lib, "Decode1", m_sounds.Decode1);
        Take(lib, "SetEncodeVolume1", m_sounds.SetEncodeVolume1);
    }
}

// A repeated call must stop here: saving CountedDecodeFrame as the real entry would make it call
// itself without end. The real entries are saved before the table changes, since the counting
// functions read them.
void CodecAgent::CountDecodes(std::atomic<std::uint64_t>* counter) {
    if (counter == nullptr || m_codecs.DecodeFrame == CountedDecodeFrame) return;
    g_counting = {counter, m_codecs.DecodeFrame, m_codecs.DecodeFrameKeep};
    // A missing entry stays null, so callers that test for null still skip it.
    if (m_codecs.DecodeFrame != nullptr) m_codecs.DecodeFrame = CountedDecodeFrame;
    if (m_codecs.DecodeFrameKeep != nullptr) m_codecs.DecodeFrameKeep = CountedDecodeFrameKeep;
}

MsgArg CodecAgent::OnMessage(std::int32_t code, MsgArg, MsgArg) {
    switch (code) {
        case OBJ_MSG_GET_VIDEO_CODEC_TABLE:
            // The address of the member, not a copy: entries replaced by CountDecodes reach
            // holders of this pointer as well.
            return reinterpret_cast<MsgArg>(&m_codecs);
        case OBJ_MSG_GET_AUDIO_CODEC_TABLE:
            return reinterpret_cast<MsgArg>(&m_sounds);
        case OBJ_MSG_CREATE_CODEC: {
            if (m_codecs.CreateCodec == nullptr || m_instances.size() >= kMaxInstances) return -1;
            const std::int32_t instance = m_codecs.CreateCodec();
            // A failed creation is not recorded, so it uses up none of the kMaxInstances places
            // and the destructor has nothing to close for it.
            if (instance < 0) return -1;
            m_instances.push_back(instance);
            m_lastInstance = instance;
            return instance;
        }
        default:
            return 0;
    }
}
