#pragma once
// The codec agent binds the two codec libraries at the second initialisation
// and hands them out as tables of functions: the video and audio codec
// library VidForge as the CodecTable, the audio codec library VoxPress as the
// SoundCodecTable. It also creates codec instances on request and closes them
// at shutdown. A library that cannot be loaded leaves its table all null;
// callers skip null entries.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/registry.h"
#include "hub/codec_table.h"
#include "platform/dynlib.h"

class CodecAgent : public RegisteredObject {
public:
    static constexpr std::size_t kMaxInstances = 40;

    explicit CodecAgent(std::filesystem::path folder);
    ~CodecAgent() override;  // closes every coder of the instances it created

    // The second initialisation's "Codec" step.
    void Init();
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

    const CodecTable& Codecs() const { return m_codecs; }
    const SoundCodecTable& Sounds() const { return m_sounds; }

    // For tests and measurements: from now on every picture decode through
    // the video table this agent hands out (DecodeFrame, DecodeFrameKeep)
    // adds one to `counter`, whoever holds the table. Called after Init and
    // before the decoding starts; one counting agent per process, and the
    // counter outlives the agent.
    void CountDecodes(std::atomic<std::uint64_t>* counter);

private:
    std::filesystem::path m_folder;
    std::unique_ptr<platform::DynamicLibrary> m_videoLibrary;
    std::unique_ptr<platform::DynamicLibrary> m_soundLibrary;
    CodecTable m_codecs{};
    SoundCodecTable m_sounds{};
    std::vector<std::int32_t> m_instances;
    std::int32_t m_lastInstance = -1;
};
