// A slow source for the open tests: a loopback HTTP server that holds its answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app_loopback_http {

// A one-request-per-connection HTTP server on 127.0.0.1 serving fixed bodies by path (404 for
// any other), logging the request paths as they arrived. While held, a request's answer waits
// until Release or for at most hold_ms.
class LoopbackHttp {
 public:
  // The port is left at zero, so the kernel picks a free one and getsockname reads it back. If any
  // step fails, port_ stays 0 and no thread starts, which callers can test through Port().
  explicit LoopbackHttp(std::map<std::string, std::string> files) : files_(std::move(files)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(addr);
    if (fd_ < 0 || bind(fd_, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, (sockaddr *)&addr, &size) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The join comes before the close because Serve polls and accepts on fd_ until it returns.
  ~LoopbackHttp() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int Port() const { return port_; }
  std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The limit is stored before the flag, so a thread that sees held_ set also sees the new limit.
  void Hold(int hold_ms) {
    hold_ms_ = hold_ms;
    held_ = true;
  }
  void Release() { held_ = false; }
  int Answered() const { return answered_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      // The 20 ms timeout lets an idle loop notice stop_.
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(fd_, 0, 0);
      if (c < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        request.append(buffer, (size_t)n);
      }
      // For "GET /photo.png HTTP/1.1" start is 4 and end is 14, giving "/photo.png". With no space
      // at all, npos + 1 wraps to 0 and the path is empty.
      size_t start = request.find(' ') + 1, end = request.find(' ', start);
      std::string path = start > 0 && end != std::string::npos ? request.substr(start, end - start) : "";
      {
        // Logged before the hold, so a test can tell from Requests() that a request has arrived
        // while its answer still waits.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(path);
      }
      // Counted in 5 ms sleeps: a hold of 20000 is at most 4000 of them. Connections are served
      // one at a time, so a held answer delays later ones too.
      for (int waited = 0; held_ && waited < hold_ms_ && !stop_; waited += 5) usleep(5000);
      auto found = files_.find(path);
      std::string body = found != files_.end() ? found->second : "not here";
      std::string reply = std::string(found != files_.end() ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      for (size_t sent = 0; sent < reply.size();) {
        // send may take only part of the reply. MSG_NOSIGNAL turns a client that has gone into an
        // error instead of a SIGPIPE that would end the test process.
        ssize_t n = send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += (size_t)n;
      }
      close(c);
      answered_ += 1;
    }
  }
  std::map<std::string, std::string> files_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
  std::atomic<int> hold_ms_{0};
  std::atomic<int> answered_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace app_loopback_http
