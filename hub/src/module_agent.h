#pragma once
// An agent: the hub's representative of one module library, registered under
// the module's category. It binds the library, sends it its initialisation
// and exit messages, and translates hub messages into the module's own.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "foundation/registry.h"
#include "hub/outlet.h"
#include "module_binding.h"

// What an agent needs to know of its module's messages. Where the library is
// found, when it is loaded and ended, and what its absence means are the hub's
// module table's (agents.h).
struct ModuleInfo {
    std::int32_t category;
    std::int32_t exitMessage;  // NN002
    MsgFn routeBack;           // the callback handed to the module
};

// One line of an agent's translation table.
struct Translation {
    std::int32_t hubMessage;
    std::int32_t moduleMessage;
    bool returnsResult;  // the module's result is the agent's; otherwise 0
};

class ModuleAgent : public RegisteredObject {
public:
    explicit ModuleAgent(const ModuleInfo& info, std::span<const Translation> table = {});
    ~ModuleAgent() override;

    const ModuleInfo& Info() const { return m_info; }
    // Binds the library and runs OnBound; false when either fails (a module
    // that cannot start at its bind is let go again).
    bool Bind(const std::filesystem::path& file, std::string* error);
    bool IsBound() const { return m_binding.IsBound(); }
    // The file name of the library last bound ("SV_ChunkStore.so"), empty before.
    const std::string& LibraryName() const { return m_libraryName; }
    // Whether the module's initialisation answered that it could not start:
    // the agent then holds it as not loaded.
    bool InitFailed() const { return m_initFailed; }
    // Calls the module; 0 (and nothing called) while it is not bound.
    MsgArg CallModule(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);

    // Right after a successful bind (a few modules start at load).
    virtual void OnBound() {}
    // The agent's step of the hub's initialisation.
    virtual void Init() {}
    // Shutdown: the exit message, then unbind.
    virtual void Exit();
    // Whether the hub's window tick has work for this agent now (the
    // user-interface thread asks).
    virtual bool WantsWindowTick() { return false; }

    // An agent whose module is not bound answers every hub message with 0.
    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

protected:
    // Sends the module its initialisation message (nothing while unbound).
    // False only when the module answers foundation::kInitFailed: it is then
    // let go, a line in the hub's trace names it, and nothing is called on it
    // again.
    bool InitModule(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0);
    // Hub messages beyond the translation table.
    virtual MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2);

private:
    ModuleInfo m_info;
    std::span<const Translation> m_table;
    ModuleBinding m_binding;
    std::string m_libraryName;
    bool m_initFailed = false;
};
