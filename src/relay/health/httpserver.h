#pragma once

#include "seedlink/addressaccesslist.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What one HTTP client may cost: connections at once, the size of a request's line and headers,
// how long a request may take to arrive, and how many requests one connection may make.
struct HttpLimits {
    size_t maxConnections = 32;
    size_t maxHeaderBytes = 8192;
    std::chrono::milliseconds requestTimeout{10000};
    int maxRequestsPerConnection = 100;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};

// A small HTTP/1.1 server for GET and HEAD on a port of its own, on a thread of its own: each
// request's target goes to the handler, which runs on that thread. Requests with a body, other
// methods and oversized or slow requests are answered with an error and the connection closed.
// A client the access list refuses is closed at once, unanswered.
class HttpServer {
public:
    using Handler = std::function<HttpResponse(const std::string& target)>;

    HttpServer(std::string address, Handler handler, HttpLimits limits = HttpLimits(),
               AddressAccessList access = AddressAccessList());
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds "[HOST:]PORT" and starts serving; false with error() (a taken port, a bad address).
    bool start();
    void stop();
    // The bound port (the chosen one when 0 was asked for).
    uint16_t port() const;
    const std::string& error() const { return error_; }

    struct Impl; // shared with the connections, which may outlive a stop

private:
    const std::string address_;
    std::shared_ptr<Impl> impl_;
    std::string error_;
};
