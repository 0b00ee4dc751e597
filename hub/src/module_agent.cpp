/*
 * Passes hub messages on to one loaded library and tracks whether that library is usable. Bind has
 * to succeed first; from then on OnMessage looks the code up in the table and forwards the
 * arguments through CallModule. A refused initialisation and Exit both end in Unbind, after which
 * the agent stays registered but answers 0.
 */
#include "module_agent.h"

#include "foundation/boundary.h"
#include "routing.h"

ModuleAgent::ModuleAgent(const ModuleInfo& info, std::span<const Translation> table)
    : m_info(info), m_table(table) {
    RegisterAs(info.category);
}

ModuleAgent::~ModuleAgent() {
    Unregister();
    m_binding.Unbind();
}

bool ModuleAgent::Bind(const std::filesystem::path& file, std::string* error) {
    if (!m_binding.Bind(file, m_info.routeBack, error)) return false;
    m_libraryName = file.filename().string();
    m_initFailed = false;
    OnBound();
    // Asked again because OnBound may have run InitModule, which unbinds a module that could not
    // start.
    return IsBound();
}

bool ModuleAgent::InitModule(std::int32_t message, MsgArg p1, MsgArg p2) {
    if (CallModule(message, p1, p2) != foundation::kInitFailed) return true;
    const std::string line = m_libraryName + ": message " + std::to_string(message) +
                             " could not start the module; it is not loaded";
    TraceToHost(line.c_str());
    m_initFailed = true;
    m_binding.Unbind();  // no exit message: the module never started
    return false;
}

MsgArg ModuleAgent::CallModule(std::int32_t message, MsgArg p1, MsgArg p2) {
    return m_binding.Call(message, p1, p2);
}

void ModuleAgent::Exit() {
    if (!IsBound()) return;
    CallModule(m_info.exitMessage);
    m_binding.Unbind();
}

MsgArg ModuleAgent::OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) {
    if (!IsBound()) return 0;
    for (const Translation& line : m_table) {
        // The first line with the code wins, and OnHubMessage then never sees that message.
        if (line.hubMessage != code) continue;
        const MsgArg result = CallModule(line.moduleMessage, p1, p2);
        return line.returnsResult ? result : 0;
    }
    return OnHubMessage(code, p1, p2);
}

MsgArg ModuleAgent::OnHubMessage(std::int32_t, MsgArg, MsgArg) {
    return 0;
}
