#pragma once
// A loopback HTTP server for tests that open network paths, and the socket helpers its
// responders use.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace doriva::test {

// A one-connection-at-a-time loopback server. `respond` runs on the server thread for each
// accepted connection. Every wait is bounded so a broken test cannot hang the suite.
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<void(int client)> respond) : _respond(std::move(respond)) {
        _listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(_listener, 4);
        socklen_t length = sizeof address;
        getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        _stop = true;
        _thread.join();
        close(_listener);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }
    bool accepted() const { return _accepted.load(); }

private:
    void serve() {
        while (!_stop) {
            pollfd waiting{_listener, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0) continue;
            const int client = accept(_listener, nullptr, nullptr);
            if (client < 0) continue;
            _accepted = true;
            _respond(client);
            close(client);
        }
    }

    std::function<void(int)> _respond;
    int _listener = -1;
    uint16_t _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _accepted{false};
    std::thread _thread;
};

inline void sendAll(int client, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Reads one request's head and answers it (empty when none came).
inline std::string readRequest(int client) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd waiting{client, POLLIN, 0};
        if (poll(&waiting, 1, 2000) <= 0) return request;
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return request;
        request.append(buffer, static_cast<size_t>(n));
    }
    return request;
}

// The path of a request's first line ("GET /a/b HTTP/1.1" gives "/a/b").
inline std::string requestPath(const std::string& request) {
    const auto begin = request.find(' ');
    const auto end = begin == std::string::npos ? begin : request.find(' ', begin + 1);
    return end == std::string::npos ? std::string() : request.substr(begin + 1, end - begin - 1);
}

}  // namespace doriva::test
