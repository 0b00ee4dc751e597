#pragma once
// Inside each library, objects address each other by a 32-bit id instead of by
// pointer. An object derived from RegisteredObject registers under its id in
// the library's one ObjectRegistry; anyone in the same library then delivers a
// numbered message to it with SendToObject(id, code, p1, p2).
//
// Each shared library has its own registry: the foundation is linked into each
// one with hidden visibility, so ids are never shared across libraries.
//
// Guarantees, for any number of threads:
//  - a send to a registered id always reaches the object (a lookup never fails
//    because another thread is looking up at the same time);
//  - a send to an id that is not registered looks it up four times, sleeping
//    1 ms after the second, third and fourth miss, and returns 0 (the retries
//    give an object that is being created a moment to register);
//  - unregistering waits until every send to that object running on another
//    thread has returned, so an object is never called after its unregistration
//    returns. A handler may unregister its own object. A thread must not
//    unregister an object while it holds something that a running handler of
//    that object waits for.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "foundation/containers.h"
#include "foundation/msg_arg.h"
#include "platform/thread_annotations.h"

class RegisteredObject {
public:
    RegisteredObject() = default;
    virtual ~RegisteredObject();
    RegisteredObject(const RegisteredObject&) = delete;
    RegisteredObject& operator=(const RegisteredObject&) = delete;

    virtual void SetId(std::int32_t id) { m_iId = id; }
    virtual std::int32_t GetId() const { return m_iId; }
    // Registers under the current id; returns 0.
    virtual std::int32_t Register();
    // Sets the id, then registers; returns 0.
    virtual std::int32_t RegisterAs(std::int32_t id);
    // The message handler; runs on the sender's thread. The base returns 0.
    virtual MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2);

    // Takes this object out of the registry and waits for sends to it on other
    // threads to finish. The destructor does it too; a derived class whose
    // handler uses its own members calls it first thing in its destructor.
    void Unregister();

private:
    std::int32_t m_iId = 0;
    bool m_bRegistered = false;
};

class ObjectRegistry {
public:
    ObjectRegistry();
    ~ObjectRegistry();
    ObjectRegistry(const ObjectRegistry&) = delete;
    ObjectRegistry& operator=(const ObjectRegistry&) = delete;

    // Adds the object under its id. A second object under an id in use is not
    // detected; sends go to the first. Always true.
    bool Register(RegisteredObject* object);
    // Removes the first entry with the id; an absent id changes nothing. Always true.
    bool Unregister(std::int32_t id);
    // Removes the entry of this very object, if any.
    void Unregister(RegisteredObject* object);
    // Delivers the message and returns the handler's result; 0 for id 0 or an
    // absent id.
    MsgArg Send(std::int32_t id, std::int32_t code, MsgArg p1, MsgArg p2);

private:
    struct RegistryEntry;
    RegistryEntry* Acquire(std::int32_t id) EXCLUDES(m_mutex);
    void ReleaseEntry(RegistryEntry* entry) EXCLUDES(m_mutex);
    void Retire(platform::MutexLock& lock, RegistryEntry* entry) REQUIRES(m_mutex);

    platform::Mutex m_mutex;
    std::condition_variable m_idle;
    // id -> RegistryEntry, entries owned by the registry
    KeyedTable* m_table PT_GUARDED_BY(m_mutex) = nullptr;
};

// The registry of the library this code is linked into.
ObjectRegistry& LibraryRegistry();

bool RegisterObject(RegisteredObject* object);
bool UnregisterObject(std::int32_t id);
MsgArg SendToObject(std::int32_t id, std::int32_t code, MsgArg p1, MsgArg p2);
