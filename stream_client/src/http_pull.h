#pragma once
// Pulls single JPEG pictures over HTTP from cameras without RTSP: one
// keep-alive connection, one GET per picture, paced by a worker thread that
// also reads the replies. A connection that brings no new picture bytes for
// 20000 ms is closed and opened again.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"
#include "rtsp_text.h"

namespace streampull {

class HttpPull {
public:
    static constexpr std::size_t kMaxPictureBytes = 2000000;
    static constexpr std::int64_t kNoProgressLimitMs = 20000;

    // A picture (empty for the probe's no-picture record).
    using PictureFn = std::function<void(const std::uint8_t* data, std::size_t size)>;
    // The camera's answer to a picture request: 1 for "200", -2 for "401".
    using StatusFn = std::function<void(int status)>;

    HttpPull(const std::atomic<bool>* moduleAbort, std::function<std::int64_t()> nowMs);
    ~HttpPull();
    HttpPull(const HttpPull&) = delete;
    HttpPull& operator=(const HttpPull&) = delete;

    // Splits an "http://host[:port]/path" URL; false when it is not one.
    static bool SplitUrl(const std::string& url, std::string* host, int* port, std::string* path);
    static std::string GetRequest(const std::string& path, const std::string& host,
                                  const std::string& authLine);

    void SetSinks(PictureFn onPicture, StatusFn onStatus);
    // Credentials answer a Basic challenge; empty ones fall back to defaults.
    void SetLogin(const std::string& user, const std::string& password);
    void SetDefaultLogin(const std::string& user, const std::string& password);
    void SetProbe(bool on) { m_probe = on; }
    // Starts (again) on the URL: closes any connection and runs the worker.
    bool Start(const std::string& url);
    void Stop();
    bool Running() const { return m_running; }

    // Bytes of the camera's replies as they arrive: the worker feeds what it
    // reads from the connection; the fuzz target feeds bytes directly.
    void Receive(const std::uint8_t* data, std::size_t size);

private:
    void Worker();
    bool Connect();
    void CloseSocket();
    void SendRequest();
    void ReadReplies();
    void FinishPicture();

    const std::atomic<bool>* m_moduleAbort;
    std::function<std::int64_t()> m_nowMs;
    PictureFn m_onPicture;
    StatusFn m_onStatus;
    platform::Mutex m_loginMutex;
    std::string m_user GUARDED_BY(m_loginMutex);
    std::string m_password GUARDED_BY(m_loginMutex);
    std::string m_defaultUser GUARDED_BY(m_loginMutex) = "admin";
    std::string m_defaultPassword GUARDED_BY(m_loginMutex) = "lumbrake";
    AuthChallenge m_challenge;

    std::string m_host;
    int m_port = 80;
    std::string m_path;
    std::atomic<bool> m_probe{false};
    std::atomic<bool> m_running{false};
    std::thread m_worker;

    // Worker-only state.
    int m_fd = -1;
    bool m_replyFinished = true;
    std::string m_header;  // the reply header being collected
    bool m_inBody = false;
    int m_status = 0;  // of the reply being read
    long m_contentLength = -1;
    std::size_t m_bodyBytes = 0;
    bool m_pictureTooLarge = false;
    std::vector<std::uint8_t> m_picture;
    int m_probeAttempts = 0;
    std::size_t m_lastSeenPictureBytes = 0;
    std::int64_t m_noProgressSinceMs = -1;
    std::int64_t m_nextRequestMs = 0;
};

}  // namespace streampull
