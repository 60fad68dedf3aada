// A web server on 127.0.0.1 that answers every request with a whole head and
// then its body one byte at a time, pausing before each: never idle long enough
// for a client's idle timeout, yet as slow as the test likes. Connections are
// served one after another; a client that hangs up ends its answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "orv/unique_fd.h"

namespace velmora::testing {

class TricklingPeer {
 public:
  TricklingPeer(std::size_t body_bytes, std::chrono::milliseconds pause) : body_bytes_(body_bytes), pause_(pause) {
    listener_ = orv::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_.get(), 8) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("TricklingPeer: cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TricklingPeer() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  TricklingPeer(const TricklingPeer&) = delete;
  TricklingPeer& operator=(const TricklingPeer&) = delete;

  std::string base_uri() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  // False once the peer is stopping.
  bool pause() {
    std::unique_lock<std::mutex> guard(mutex_);
    return !wake_.wait_for(guard, pause_, [this] { return stopping_; });
  }
  bool stopping() {
    std::lock_guard<std::mutex> guard(mutex_);
    return stopping_;
  }

  void run() {
    while (!stopping()) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      orv::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      ++connections_;
      serve(client.get());
    }
  }

  void serve(int fd) {
    // The request is read as far as its head's end; what it asks does not matter.
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) return;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_bytes_) + "\r\n\r\n";
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) return;
    for (std::size_t i = 0; i < body_bytes_; ++i)
      if (!pause() || ::send(fd, "x", 1, MSG_NOSIGNAL) != 1) return;
  }

  const std::size_t body_bytes_;
  const std::chrono::milliseconds pause_;
  orv::UniqueFd listener_;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::mutex mutex_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::testing
