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

// What the loader needs to know of a module.
struct ModuleInfo {
    std::int32_t category;
    const char* prefix;        // "PX_": the library's name begins with it
    bool resolvedWithMode;     // settings and store: the kind must equal the host mode
    bool recorderOnly;         // created in recorder mode (2) only
    const char* missingText;   // the message box text when the library cannot be bound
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
    // What the absence of the agent's library means.
    enum class Presence {
        Required,  // a missing library is an error the operator is told of
        Optional,  // a module from outside the recorder: its absence is normal
    };

    explicit ModuleAgent(const ModuleInfo& info, std::span<const Translation> table = {});
    ~ModuleAgent() override;

    const ModuleInfo& Info() const { return m_info; }
    virtual Presence LibraryPresence() const { return Presence::Required; }
    bool Bind(const std::filesystem::path& file, std::string* error);
    bool IsBound() const { return m_binding.IsBound(); }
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
    // Hub messages beyond the translation table.
    virtual MsgArg OnHubMessage(std::int32_t code, MsgArg p1, MsgArg p2);

private:
    ModuleInfo m_info;
    std::span<const Translation> m_table;
    ModuleBinding m_binding;
};
