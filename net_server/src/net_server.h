#pragma once
// The listening socket and the connections on the thread that made the
// server (the user-interface thread). Each connection is a viewer session
// until its first bytes show a browser's request, which is answered with one
// web file. Replies are queued whole on the socket; nothing here blocks.
//
// The connections are capped well below the process's descriptor limit, so
// that a flood of connections never takes the descriptors the cameras and
// the store need; a connection that does not log in (or a browser that does
// not finish its request) in time, and a viewer that falls silent, are
// closed.
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_session.h"
#include "login_guard.h"
#include "platform/thread_annotations.h"

class QTcpSocket;

namespace hostlink {

// What the server allows its connections. The defaults suit the recorder.
struct ServerLimits {
    // Open connections at most; 0 takes a share of the process's descriptor
    // limit (see DefaultConnectionCap). At the cap a new connection takes the
    // place of the oldest that has not logged in, or is closed at once.
    int maxConnections = 0;
    // A connection that has not logged in (or a browser whose request is not
    // complete) this long after it was opened is closed.
    std::int64_t loginTimeoutMs = 5000;
    // A logged-in viewer that sends nothing this long is closed, as is a
    // browser that takes nothing of its answer this long. A watching viewer
    // asks for frames all the time.
    std::int64_t idleTimeoutMs = 120000;
    // Password checks run on this many threads; a login that finds this many
    // checks waiting is refused at once. Logins from addresses that logged in
    // lately wait in a queue of their own, which the workers take first.
    int loginWorkers = 2;
    std::size_t loginQueue = 8;
    std::size_t knownLoginQueue = 8;
    // Addresses whose failed logins are remembered.
    std::size_t heldAddresses = 4096;
    // Addresses whose last successful login is remembered.
    std::size_t knownAddresses = 1024;
};

// The connection cap for the current descriptor limit: half of it, at most 256.
int DefaultConnectionCap();

// Raises the process's soft limit of open files to its hard limit.
void RaiseDescriptorLimit();

class NetServer : public QObject {
public:
    NetServer(SessionHub& hub, std::filesystem::path webRoot, ServerLimits limits = {});
    ~NetServer() override;

    // Listens on every local address; false when the port cannot be had.
    bool Listen(int port);
    void Close();
    bool Listening() const { return m_server.isListening(); }
    int Port() const { return m_port; }

    // The client ids of the open connections, lowest first.
    std::vector<int> ClientIds() const;
    int ConnectionCap() const { return m_limits.maxConnections; }
    // The bytes the server holds for a connection: replies not yet sent,
    // requests received but not yet handled; 0 for an unknown id.
    std::size_t HeldBytes(int id) const;

private:
    struct Connection;

    void Accept();
    void Read(Connection& c);
    void Follow(Connection& c, ClientSession::Next next);
    void Write(Connection& c, Packet& out);
    void Hold(Connection& c);
    Connection* Find(int id, std::uint64_t serial);
    bool StartCheck(Connection& c);
    void Checked(int id, std::uint64_t serial, bool match);
    // Takes the answers the workers left and hands each to its connection.
    void TakeChecked();
    void NoteLogins(Connection& c);
    // The event log's line of a login answered as `outcome`, or its count
    // in the lines of its minute (see LoginLines).
    void LogLogin(const Connection& c, ClientSession::LoginOutcome outcome);
    // The lines of a minute of failed logins once it is over: the event
    // log's, and the trace's for the logins refused unchecked.
    void TellLoginMinute();
    void StartWeb(Connection& c);
    void ReadWeb(Connection& c);
    void FeedWeb(Connection& c);
    void FinishWeb(Connection& c);
    void Drop(int id);
    int TakeId();
    bool MakeRoom();
    // Closes the connections whose time is up.
    void Sweep();

    SessionHub& m_hub;
    std::filesystem::path m_webRoot;
    ServerLimits m_limits;
    // Answers of the login checks, left by the workers and taken on this
    // object's thread by a timer that runs while checks are out.
    struct CheckAnswer {
        int id;
        std::uint64_t serial;
        bool match;
    };
    platform::Mutex m_answerLock;
    std::vector<CheckAnswer> m_answers GUARDED_BY(m_answerLock);
    int m_checksOut = 0;
    QTimer m_answerTimer;
    std::unique_ptr<LoginWorkers> m_checks;
    LoginHolds m_holds;
    KnownAddresses m_known;
    LoginLines m_loginLines;
    QTimer m_loginLinesTimer;  // runs while a minute of m_loginLines does
    QTcpServer m_server;
    QTimer m_sweep;
    // When a connection last found the cap reached (a minute without one
    // ends the episode that was logged).
    std::int64_t m_lastAtCapMs = 0;
    bool m_atCap = false;
    int m_port = 0;
    std::vector<bool> m_ids;
    std::map<int, std::unique_ptr<Connection>> m_connections;
    std::uint64_t m_serial = 0;
};

}  // namespace hostlink
