#include "platform/dynlib.h"

#include <dlfcn.h>

namespace platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::filesystem::path& absolutePath,
                                                     std::string* error) {
    if (!absolutePath.is_absolute()) {
        if (error) *error = "not an absolute path: " + absolutePath.string();
        return nullptr;
    }
    // RTLD_NODELETE: closing a library never unmaps its code or its thread-local
    // data, so nothing that another thread or a leftover callback may still
    // reach disappears. A library loaded again is the same instance.
    void* handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        if (error) {
            const char* why = dlerror();
            *error = why ? why : "cannot load " + absolutePath.string();
        }
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, absolutePath));
}

DynamicLibrary::DynamicLibrary(void* handle, std::filesystem::path path)
    : m_handle(handle), m_path(std::move(path)) {}

DynamicLibrary::~DynamicLibrary() {
    dlclose(m_handle);
}

void* DynamicLibrary::Symbol(const char* name) const {
    return dlsym(m_handle, name);
}

}  // namespace platform
