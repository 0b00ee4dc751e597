#include "foundation/registry.h"

#include <chrono>
#include <thread>

// An entry lives while the table holds it or a send is running on it. The
// count below is guarded by the registry's mutex: the table's reference plus
// one per running send.
struct ObjectRegistry::RegistryEntry {
    std::int32_t reserved;
    RegisteredObject* object;
    std::int32_t references;
    bool retiring;  // an Unregister waits for the last send and frees the entry itself
};

namespace {

// Sends running on this thread, innermost first. A plain linked chain of
// stack frames, so the thread-local holds nothing to destroy.
struct SendFrame {
    const void* entry;
    SendFrame* outer;
};
thread_local SendFrame* t_sends = nullptr;

std::int32_t SendsOnThisThread(const void* entry) {
    std::int32_t count = 0;
    for (SendFrame* frame = t_sends; frame != nullptr; frame = frame->outer)
        if (frame->entry == entry) ++count;
    return count;
}

// Set once the library's registry is gone (at unload or exit), so that objects
// destroyed later do not touch it. Trivially destructible on purpose.
bool g_registryGone = false;

}  // namespace

ObjectRegistry::ObjectRegistry() {
    CreateKeyedTable(&m_table);
    m_table->SetAutoDelete(false);
}

ObjectRegistry::~ObjectRegistry() {
    {
        platform::MutexLock lock(m_mutex);
        const std::int32_t count = m_table->GetCount();
        for (std::int32_t i = 0; i < count; ++i)
            delete static_cast<RegistryEntry*>(m_table->GetAt(static_cast<std::uint32_t>(i)));
        m_table->RemoveAll();
    }
    m_table->Release();
}

bool ObjectRegistry::Register(RegisteredObject* object) {
    auto* entry = new RegistryEntry{0, object, 1, false};
    platform::MutexLock lock(m_mutex);
    m_table->Add(object->GetId(), entry);
    return true;
}

ObjectRegistry::RegistryEntry* ObjectRegistry::Acquire(std::int32_t id) {
    platform::MutexLock lock(m_mutex);
    auto* entry = static_cast<RegistryEntry*>(m_table->Lookup(id, false));
    if (entry != nullptr) ++entry->references;
    return entry;
}

void ObjectRegistry::ReleaseEntry(RegistryEntry* entry) {
    platform::MutexLock lock(m_mutex);
    if (--entry->references == 0 && !entry->retiring) delete entry;
    m_idle.notify_all();
}

// Called with the entry already out of the table: drops the table's
// reference and waits until only this thread's own sends (a handler that
// unregisters its object) still hold the entry.
void ObjectRegistry::Retire(platform::MutexLock& lock, RegistryEntry* entry) {
    const std::int32_t own = SendsOnThisThread(entry);
    --entry->references;
    entry->retiring = own == 0;
    while (entry->references != own) lock.Wait(m_idle);
    // With sends of this thread still running, the last of them frees it.
    if (own == 0) delete entry;
}

bool ObjectRegistry::Unregister(std::int32_t id) {
    platform::MutexLock lock(m_mutex);
    auto* entry = static_cast<RegistryEntry*>(m_table->Lookup(id, false));
    if (entry == nullptr) return true;
    m_table->Remove(id);
    Retire(lock, entry);
    return true;
}

void ObjectRegistry::Unregister(RegisteredObject* object) {
    platform::MutexLock lock(m_mutex);
    const std::int32_t count = m_table->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
        auto* entry = static_cast<RegistryEntry*>(m_table->GetAt(static_cast<std::uint32_t>(i)));
        if (entry->object == object) {
            m_table->RemoveAt(static_cast<std::uint32_t>(i));
            Retire(lock, entry);
            return;
        }
    }
}

MsgArg ObjectRegistry::Send(std::int32_t id, std::int32_t code, MsgArg p1, MsgArg p2) {
    if (id == 0) return 0;
    RegistryEntry* entry = nullptr;
    for (int attempt = 0; attempt < 4; ++attempt) {
        entry = Acquire(id);
        if (entry != nullptr) break;
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (entry == nullptr) return 0;

    struct Running {
        ObjectRegistry& registry;
        RegistryEntry* entry;
        SendFrame frame;
        Running(ObjectRegistry& r, RegistryEntry* e) : registry(r), entry(e), frame{e, t_sends} {
            t_sends = &frame;
        }
        ~Running() {
            t_sends = frame.outer;
            registry.ReleaseEntry(entry);
        }
    } running(*this, entry);
    return entry->object->OnMessage(code, p1, p2);
}

ObjectRegistry& LibraryRegistry() {
    struct Owned : ObjectRegistry {
        ~Owned() { g_registryGone = true; }
    };
    static Owned registry;
    return registry;
}

bool RegisterObject(RegisteredObject* object) {
    return LibraryRegistry().Register(object);
}

bool UnregisterObject(std::int32_t id) {
    return LibraryRegistry().Unregister(id);
}

MsgArg SendToObject(std::int32_t id, std::int32_t code, MsgArg p1, MsgArg p2) {
    return LibraryRegistry().Send(id, code, p1, p2);
}

// ------------------------------------------------------- RegisteredObject

RegisteredObject::~RegisteredObject() {
    Unregister();
}

std::int32_t RegisteredObject::Register() {
    Unregister();  // registering again moves the object to its current id
    RegisterObject(this);
    m_bRegistered = true;
    return 0;
}

std::int32_t RegisteredObject::RegisterAs(std::int32_t id) {
    SetId(id);
    return Register();
}

MsgArg RegisteredObject::OnMessage(std::int32_t, MsgArg, MsgArg) {
    return 0;
}

void RegisteredObject::Unregister() {
    if (!m_bRegistered) return;
    m_bRegistered = false;
    if (!g_registryGone) LibraryRegistry().Unregister(this);
}
