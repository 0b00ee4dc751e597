/*
 * Loads a library, exchanges two records with its MsgOutlet function and keeps the dispatcher it
 * writes for later calls. Bind works on local objects and moves them into the members only once
 * the module has accepted, so a failed attempt leaves the binding empty. A non-null m_first is
 * what marks the binding as bound.
 */
#include "module_binding.h"

bool ModuleBinding::Bind(const std::filesystem::path& file, MsgFn callback, std::string* error) {
    Unbind();
    std::string why;
    auto library = platform::DynamicLibrary::Open(file, &why);
    if (!library) {
        if (error) *error = why;
        return false;
    }
    auto outlet = library->Function<MsgOutletFn>("MsgOutlet");
    if (outlet == nullptr) {
        if (error) *error = file.string() + " exports no MsgOutlet";
        return false;
    }
    // Declared after the library, so an early return frees the records before the library is
    // unloaded.
    auto first = std::make_unique<OutletRecord>();
    auto second = std::make_unique<OutletCallbackRecord>();
    first->marker = kBindingMarker;
    second->callback = callback;
    outlet(first.get(), second.get());
    if (first->dispatcher == nullptr) {
        if (error) *error = file.string() + " did not accept the binding";
        return false;
    }
    m_library = std::move(library);
    m_first = std::move(first);
    m_second = std::move(second);
    return true;
}

void ModuleBinding::Unbind() {
    // The records go first: the module may not use them once it is unbound.
    m_first.reset();
    m_second.reset();
    m_library.reset();
}

MsgArg ModuleBinding::Call(std::int32_t message, MsgArg p1, MsgArg p2) const {
    if (m_first == nullptr) return 0;
    return m_first->dispatcher(message, p1, p2);
}

std::int32_t ModuleBinding::ProbeKind(const std::filesystem::path& file) {
    auto library = platform::DynamicLibrary::Open(file);
    if (!library) return 0;
    auto outlet = library->Function<MsgOutletFn>("MsgOutlet");
    if (outlet == nullptr) return 0;
    // Zeroed, so a module that writes no kind reads as 0.
    OutletRecord first{};
    OutletCallbackRecord second{};
    first.marker = kBindingMarker;
    outlet(&first, &second);
    return first.kind;
}
