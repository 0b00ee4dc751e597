#pragma once
// The listening socket and the connections on the thread that made the
// server (the user-interface thread). Each connection is a viewer session
// until its first bytes show a browser's request, which is answered with one
// web file. Replies are queued whole on the socket; nothing here blocks.
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_session.h"

class QTcpSocket;

namespace hostlink {

class NetServer : public QObject {
public:
    NetServer(SessionHub& hub, std::filesystem::path webRoot);
    ~NetServer() override;

    // Listens on every local address; false when the port cannot be had.
    bool Listen(int port);
    void Close();
    bool Listening() const { return m_server.isListening(); }
    int Port() const { return m_port; }

    // The client ids of the open connections, lowest first.
    std::vector<int> ClientIds() const;

private:
    struct Connection;
    struct PeerRecord {
        int failures = 0;
        std::int64_t holdUntilMs = 0;
    };

    void Accept();
    void Read(Connection& c);
    void StartWeb(Connection& c);
    void ReadWeb(Connection& c);
    void FeedWeb(Connection& c);
    void FinishWeb(Connection& c);
    void Drop(int id);
    int TakeId();

    SessionHub& m_hub;
    std::filesystem::path m_webRoot;
    QTcpServer m_server;
    int m_port = 0;
    std::vector<bool> m_ids;
    std::map<int, std::unique_ptr<Connection>> m_connections;
    std::map<std::string, PeerRecord> m_peers;
    std::uint64_t m_serial = 0;
};

}  // namespace hostlink
