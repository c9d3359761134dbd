// A small HTTP/1.1 server on 127.0.0.1 that the online tests start themselves. Each connection
// carries one request; a handler decides the reply, or to close, stall or break the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pixmaron::online::testing {

// Runs a small threaded HTTP responder for tests. The constructor binds a loopback port and starts
// an accepting thread, which hands each connection to a worker; the worker reads and parses the
// request, records it, asks the handler for a reply and carries that out. The request list and the
// worker list share one mutex, and an atomic flag ends the waiting loops. Handlers run on worker
// threads, possibly several at once, so whatever they capture must outlive the server and allow
// for that.
struct StandInRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // lower-case names
  std::string raw_head;
  std::string body;
  std::chrono::steady_clock::time_point at;

  // The name is looked up as given, so pass it in lower case. A missing header and an empty one
  // both give an empty string.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  // Without a '?' find returns npos, and substr then yields the whole target.
  std::string path() const { return target.substr(0, target.find('?')); }
  std::string query() const {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
  }
};

struct StandInReply {
  // Close and Stall send no bytes at all. StallBody and BreakBody send the body but announce more
  // than it holds; the first then keeps the connection open, the second closes it.
  enum class Action { Respond, Close, Stall, StallBody, BreakBody };
  Action action = Action::Respond;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  static StandInReply json(int status, std::string body) {
    StandInReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
  }
  static StandInReply text(int status, std::string body) {
    StandInReply r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = std::move(body);
    return r;
  }
  static StandInReply with(Action a) {
    StandInReply r;
    r.action = a;
    return r;
  }
};

class StandIn {
 public:
  using Handler = std::function<StandInReply(const StandInRequest&)>;

  explicit StandIn(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the kernel picks a free one; getsockname below reads back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 64);
    // Started in the body, not the initialiser list: mu_, workers_ and requests_ are declared
    // after acceptor_ and must exist before the thread uses them.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~StandIn() {
    stop_ = true;
    // Once the acceptor has ended, no worker can be added and nothing polls fd_, so the socket can
    // be closed and the list emptied.
    acceptor_.join();
    ::close(fd_);
    std::vector<std::thread> ts;
    {
      std::lock_guard lk(mu_);
      // The threads are moved out and joined without the lock, because a worker still needs mu_ to
      // record its request; joining under it could deadlock.
      ts.swap(workers_);
    }
    for (auto& t : ts) t.join();
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<StandInRequest> requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }
  size_t count() const {
    std::lock_guard lk(mu_);
    return requests_.size();
  }

  // A port on which nothing listens: connections to it are refused.
  static int refused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit lets the loop notice stop_ even when no client connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lk(mu_);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  // Waits until the server stops (a stalled connection).
  void stall() {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  bool read_some(int c, std::string& buf) {
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r == 0) continue;
      char tmp[65536];
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      // Zero means the peer closed, a negative value an error; both end the reading, as does
      // stop_.
      if (n <= 0) return false;
      buf.append(tmp, size_t(n));
      return true;
    }
    return false;
  }

  static void send_all(int c, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      // MSG_NOSIGNAL turns a write to a client that has gone into a failed send instead of a
      // SIGPIPE that would end the test process.
      ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += size_t(n);
    }
  }

  void serve(int c) {
    std::string buf;
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!read_some(c, buf)) {
        ::close(c);
        return;
      }
    }
    StandInRequest req;
    req.at = std::chrono::steady_clock::now();
    req.raw_head = buf.substr(0, head_end);
    size_t line_end = req.raw_head.find("\r\n");
    std::string line = req.raw_head.substr(0, line_end);
    // For "GET /a?b HTTP/1.1" the first and last spaces leave "GET" as the method and "/a?b" as
    // the target.
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? req.raw_head.size() : line_end + 2;
    while (pos < req.raw_head.size()) {
      size_t e = req.raw_head.find("\r\n", pos);
      if (e == std::string::npos) e = req.raw_head.size();
      std::string h = req.raw_head.substr(pos, e - pos);
      auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        req.headers[name] = value;
      }
      pos = e + 2;
    }
    size_t want = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end())
      want = std::stoul(it->second);
    // Body bytes may have arrived together with the head, so they are taken over before more is
    // read.
    req.body = buf.substr(head_end + 4);
    while (req.body.size() < want) {
      if (!read_some(c, req.body)) break;
    }
    {
      std::lock_guard lk(mu_);
      // Recorded before the handler runs, so a client that has its reply can already find the
      // request here, and closed or stalled ones count too.
      requests_.push_back(req);
    }
    StandInReply reply = handler_(req);
    using A = StandInReply::Action;
    if (reply.action == A::Close) {
      ::close(c);
      return;
    }
    if (reply.action == A::Stall) {
      stall();
      ::close(c);
      return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Whatever\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    // A 5-byte body is announced as 105 bytes for StallBody and BreakBody, so the client keeps
    // expecting data that does not come.
    size_t announced = reply.body.size() + (reply.action == A::Respond ? 0 : 100);
    head += "Content-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n";
    send_all(c, head + reply.body);
    if (reply.action == A::StallBody) stall();
    ::close(c);
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<StandInRequest> requests_;
};

}  // namespace pixmaron::online::testing
