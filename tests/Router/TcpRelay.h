#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// Listens on a free loopback port and relays each connection made to it, byte for byte, to a port of
// its own on 127.0.0.1, keeping a copy of everything that passed in either direction: what an
// eavesdropper on the wire would see. One connection at a time; a thread of its own until this goes.
class TcpRelay
{
public:
    explicit TcpRelay(int targetPort);
    ~TcpRelay();

    TcpRelay(const TcpRelay &) = delete;
    TcpRelay & operator=(const TcpRelay &) = delete;

    int Port() const noexcept { return m_port; }
    // Everything relayed so far, both directions in the order it came.
    std::string Captured() const;

private:
    void Run();
    // Relays between the two descriptors until either side closes or the relay stops.
    void Relay(int client, int target);

    int m_targetPort;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::string m_captured;
    std::thread m_thread;
};
