#pragma once
// A loopback HTTP server for the catalogue, the banner and the screens: each request's path
// goes to a handler that writes the whole answer on the socket. One connection at a time.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LoopbackServer.h"

namespace doriva::test {

// "HTTP/1.1 <status>" with a length, the content type and the body; the connection closes.
inline std::string httpAnswer(int status, const std::string& body, const std::string& contentType = "application/json",
                              const std::string& extraHeaders = std::string()) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" +
           body;
}

// The request line's path ("/dorivatv?x=1"), or empty when none came within 2 seconds;
// `head`, when given, gets the whole head of the request (request line and headers).
inline std::string readRequestPath(int client, std::string* head = nullptr) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd waiting{client, POLLIN, 0};
        if (poll(&waiting, 1, 2000) <= 0) return std::string();
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return std::string();
        request.append(buffer, static_cast<size_t>(n));
    }
    if (head) *head = request.substr(0, request.find("\r\n\r\n"));
    const size_t first = request.find(' ');
    const size_t second = request.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::string();
    return request.substr(first + 1, second - first - 1);
}

class HttpTestServer {
public:
    using Handler = std::function<void(int client, const std::string& path)>;

    // Unknown paths answer 404.
    HttpTestServer() : _server([this](int client) { serve(client); }) {}

    // Replaces the handler of a path (without query: "/ads" also takes "/ads?unit=x").
    void route(const std::string& path, Handler handler) {
        std::lock_guard lock(_mutex);
        _routes[path] = std::move(handler);
    }
    // A fixed answer.
    void answer(const std::string& path, const std::string& bytes) {
        route(path, [bytes](int client, const std::string&) { sendAll(client, bytes); });
    }
    std::string url(const std::string& path) const { return _server.url(path); }
    // Whether any connection came, HTTP or not.
    bool accepted() const { return _server.accepted(); }
    // Every path asked for, in order (with the query).
    std::vector<std::string> requests() const {
        std::lock_guard lock(_mutex);
        return _requests;
    }
    // The heads of those requests (request line and headers), in the same order.
    std::vector<std::string> requestHeads() const {
        std::lock_guard lock(_mutex);
        return _heads;
    }

private:
    void serve(int client) {
        std::string head;
        const std::string path = readRequestPath(client, &head);
        if (path.empty()) return;
        Handler handler;
        {
            std::lock_guard lock(_mutex);
            _requests.push_back(path);
            _heads.push_back(head);
            const auto found = _routes.find(path.substr(0, path.find('?')));
            if (found != _routes.end()) handler = found->second;
        }
        if (handler) {
            handler(client, path);
        } else {
            sendAll(client, httpAnswer(404, "not found", "text/plain"));
        }
    }

    mutable std::mutex _mutex;
    std::map<std::string, Handler> _routes;
    std::vector<std::string> _requests;
    std::vector<std::string> _heads;
    LoopbackServer _server;  // last: its thread stops before the routes go
};

}  // namespace doriva::test
