#pragma once
// One module library bound through MsgOutlet: the library, the two records
// exchanged with it, and its dispatcher.

#include <filesystem>
#include <memory>
#include <string>

#include "hub/outlet.h"
#include "platform/dynlib.h"

class ModuleBinding {
public:
    ModuleBinding() = default;
    ~ModuleBinding() { Unbind(); }
    ModuleBinding(const ModuleBinding&) = delete;
    ModuleBinding& operator=(const ModuleBinding&) = delete;

    // Loads the library at an absolute path, hands it the callback and the
    // binding marker, and takes its dispatcher. A library that cannot be
    // loaded, exports no MsgOutlet or leaves the dispatcher empty (a module
    // that refused the marker) is not bound: false, with the reason in error.
    bool Bind(const std::filesystem::path& file, MsgFn callback, std::string* error = nullptr);
    // Frees both records, then unloads the library; an empty binding does nothing.
    void Unbind();

    bool IsBound() const { return m_first != nullptr; }
    OutletRecord* GetOutlet() const { return m_first.get(); }
    // Calls the module's dispatcher; 0 when nothing is bound.
    MsgArg Call(std::int32_t message, MsgArg p1, MsgArg p2) const;

    // Loads the library, offers it the binding with no callback, reads the
    // kind it reports and unloads it again. 0 when it cannot be loaded or
    // writes no kind.
    static std::int32_t ProbeKind(const std::filesystem::path& file);

private:
    std::unique_ptr<platform::DynamicLibrary> m_library;
    std::unique_ptr<OutletRecord> m_first;
    std::unique_ptr<OutletCallbackRecord> m_second;
};
