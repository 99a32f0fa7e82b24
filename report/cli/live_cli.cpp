// zym-report live DIR [--port N]: a page on 127.0.0.1 that follows a capture
// while the game writes it. One thread: a poll() loop over the listening
// socket, the connections and a self-pipe the signal handler writes to,
// reading the folder's appended bytes every kPollMs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <list>
#include <optional>
#include <string>

#include "report/analyze/live_model.h"
#include "report/cli/args.h"
#include "report/cli/commands.h"
#include "report/export/json_text.h"
#include "report/export/live_page.h"

namespace zym::report {
namespace {

constexpr int kPollMs = 200;
// Tested after each recv() of at most 4096 bytes, so a request's buffer can reach 8192 + 4096 =
// 12288 bytes before it is refused.
constexpr size_t kMaxRequest = 8192;
// At this count the listener is no longer polled for input, and further clients wait in the
// kernel's queue until a connection closes.
constexpr size_t kMaxConnections = 64;

// At file scope because a signal handler gets no context of its own; -1 while no server is
// running.
int wakeWrite = -1;
volatile sig_atomic_t stopAsked = 0;

// Limited to what a signal handler may do: set a flag and call write(). The flag ends the loop,
// and the byte makes poll() return even when the signal lands between the loop's test and the
// call. The pipe does not block, so a full one cannot hang the handler.
void OnSignal(int) {
  stopAsked = 1;
  if (wakeWrite >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite, &b, 1);
  }
}

// Carries one request and one response. While out is empty the connection is being read into in;
// once out is filled it is only written, and sent counts the bytes the kernel has taken so far.
struct Connection {
  int fd = -1;
  std::string in, out;
  size_t sent = 0;
};

// A status not named here gets the reason "Bad Request". The length counts bytes, and "Connection:
// close" matches the loop in RunLive, which closes the socket once the response is out.
std::string Response(int status, const char* type, const std::string& body) {
  const char* reason = status == 200   ? "OK"
                       : status == 403 ? "Forbidden"
                       : status == 404 ? "Not Found"
                       : status == 405 ? "Method Not Allowed"
                                       : "Bad Request";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
}

// The value of name in a query ("a=1&b=2"), or "".
std::string Query(const std::string& query, const std::string& name) {
  // For "session=3&seq=10" and the name "seq", the first pair is "session=3", at moves to 10, and
  // the pair "seq=10" yields "10". Comparing the "=" as well keeps "seq" from matching "seqs=1".
  // The first match wins, and values are not percent-decoded.
  for (size_t at = 0; at <= query.size();) {
    const size_t end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

// Gives 0 for an empty text, for any character that is not a digit and for a number too large, so
// callers cannot tell these from a real 0. The limit is tested before multiplying, so v * 10 + 9
// cannot wrap.
uint64_t Number(const std::string& text) {
  uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9' || v > (UINT64_MAX - 9) / 10) return 0;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
  }
  return v;
}

// Whether the request names a loopback host (any port: a tunnel may map
// another one), so that a web page whose own name was made to point at
// 127.0.0.1 (DNS rebinding) cannot read the capture through the browser.
bool LoopbackHost(const std::string& request) {
  // at rests on the line break before the header to read, starting with the one that ends the
  // request line.
  for (size_t at = request.find("\r\n"); at != std::string::npos && at + 2 < request.size();) {
    const size_t end = request.find("\r\n", at + 2);
    std::string header = request.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    at = end;
    if (header.size() < 5) continue;
    // Header names are case-insensitive, so "HOST:" has to match too.
    for (size_t i = 0; i < 5; ++i) header[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(header[i])));
    if (header.compare(0, 5, "host:") != 0) continue;
    std::string host = header.substr(5);
    // A value of blanks alone gives npos here, which min turns into the full length; the host
    // becomes empty and is refused.
    host.erase(0, std::min(host.size(), host.find_first_not_of(" \t")));
    if (host.empty()) return false;
    // Cuts the port off. "localhost:8377" ends at its last colon; "[::1]:8377" has colons inside
    // the address, so "]:" is sought, found at 4, and 5 characters are kept to include the
    // bracket. Without a port the whole text stays.
    const size_t colon = host[0] == '[' ? host.find("]:") : host.rfind(':');
    host = host.substr(0, colon == std::string::npos ? std::string::npos : colon + (host[0] == '[' ? 1 : 0));
    for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
  }
  return true;  // no Host header: not a browser
}

// Expects a request whose header block is complete. Method and host are checked before the path is
// looked at, so no capture data goes out to a request that fails either test.
std::string Answer(const std::string& request, const LiveModel& model) {
  const size_t lineEnd = request.find("\r\n");
  const std::string first = request.substr(0, lineEnd);
  if (first.compare(0, 4, "GET ") != 0) return Response(405, "text/plain", "GET only\n");
  if (!LoopbackHost(request)) return Response(403, "text/plain", "only for 127.0.0.1 or localhost\n");
  const size_t space = first.find(' ', 4);
  const std::string target = first.substr(4, space == std::string::npos ? std::string::npos : space - 4);
  const size_t q = target.find('?');
  const std::string path = target.substr(0, q), query = q == std::string::npos ? "" : target.substr(q + 1);
  if (path == "/") return Response(200, "text/html; charset=utf-8", LivePage());
  if (path == "/api/state") {
    // A missing session or seq reaches the model as 0, since Query gives "" and Number turns that
    // into 0.
    return Response(200, "application/json",
                    Dump(model.State(static_cast<uint32_t>(Number(Query(query, "session"))), Number(Query(query, "seq")))));
  }
  if (path == "/api/frame") {
    const std::string n = Query(query, "n");
    // Number takes digits only, so the sign is removed first and put back by the factor: "-5"
    // becomes 5 and then -5.
    const bool negative = !n.empty() && n[0] == '-';
    const int64_t frame = static_cast<int64_t>(Number(negative ? n.substr(1) : n)) * (negative ? -1 : 1);
    nlohmann::json tree = model.Frame(static_cast<int32_t>(frame));
    if (tree.is_null()) return Response(404, "application/json", "{\"error\":\"frame not kept\"}");
    return Response(200, "application/json", Dump(tree));
  }
  if (path == "/api/stats") return Response(200, "application/json", Dump(model.Stats()));
  return Response(404, "text/plain", "not found\n");
}

}  // namespace

int RunLive(const Command& command, const ParsedArgs& args, FILE* out, FILE* err) {
  if (args.positional.size() != 1) return ArgumentError(err, command.name, "one capture folder");
  const std::string dir = args.positional[0];
  std::optional<long long> port = 8377;
  std::string error;
  if (!TakeNumber(args, "--port", 0, 65535, &port, &error)) return ArgumentError(err, command.name, error);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::fprintf(err, "zym-report live: %s is not a folder\n", dir.c_str());
    return 2;
  }

  // Non-blocking, so that the accept loop below ends when no client is waiting instead of stopping
  // the whole server.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    std::fprintf(err, "zym-report live: cannot open a socket: %s\n", std::strerror(errno));
    return 2;
  }
  // Lets a restarted server bind the port while connections of the previous one are still in
  // TIME_WAIT.
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(*port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another interface
  socklen_t len = sizeof addr;
  // getsockname writes the bound address back into addr: with --port 0 the kernel picks the port,
  // and the line printed below needs the real one.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(err, "zym-report live: cannot listen on 127.0.0.1:%lld: %s\n", *port, std::strerror(errno));
    ::close(listener);
    return 2;
  }
  int wake[2];
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    ::close(listener);
    return 2;
  }
  // Set before the handlers are installed, so the first signal already finds the pipe.
  wakeWrite = wake[1];
  struct sigaction sa {}, oldInt {}, oldTerm {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &oldInt);
  ::sigaction(SIGTERM, &sa, &oldTerm);
  // A reader that goes away must not end the process. send() has MSG_NOSIGNAL for the sockets;
  // this also covers out and err when they are pipes.
  signal(SIGPIPE, SIG_IGN);
  stopAsked = 0;

  std::optional<std::string> key;
  if (const std::string* k = args.Value("--key")) key = *k;
  LiveModel model(dir, key);
  model.Poll();
  std::fprintf(out, "zym-report live: http://127.0.0.1:%u/ follows %s (Ctrl-C stops)\n", ntohs(addr.sin_port),
               dir.c_str());
  std::fflush(out);

  std::list<Connection> connections;
  bool warnedKey = false;
  auto nextPoll = std::chrono::steady_clock::now();
  std::vector<pollfd> fds;
  while (!stopAsked) {
    const auto now = std::chrono::steady_clock::now();
    // However often the sockets wake the loop, the folder is read at most once per kPollMs.
    if (now >= nextPoll) {
      model.Poll();
      nextPoll = now + std::chrono::milliseconds(kPollMs);
      if (!warnedKey && model.keyedWithoutKey() > 0) {
        std::fprintf(err, "zym-report live: %s has keyed id maps: give their --key to see the names\n", dir.c_str());
        warnedKey = true;
      }
    }
    // Rebuilt on each pass in a fixed order: the pipe at 0, the listener at 1, then the
    // connections in list order from 2. The walk below relies on these places.
    fds.clear();
    fds.push_back({wake[0], POLLIN, 0});
    fds.push_back({listener, static_cast<short>(connections.size() < kMaxConnections ? POLLIN : 0), 0});
    for (const Connection& c : connections) fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
    // Sleeps only until the next read is due: 200 ms right after one, 50 ms when 150 ms have gone
    // by.
    const int wait = static_cast<int>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(nextPoll - now).count()));
    // A signal interrupts poll() with EINTR; that goes on to the loop's test, which then sees
    // stopAsked.
    if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      // Takes every waiting client up to the limit. They join the end of the list and have no
      // entry in fds yet.
      for (int fd; connections.size() < kMaxConnections &&
                   (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
        connections.push_back({fd, {}, {}, 0});
      }
    }
    size_t k = 2;
    for (auto it = connections.begin(); it != connections.end(); ++k) {
      Connection& c = *it;
      bool done = false;
      // Connections accepted in this pass lie beyond the end of fds, get no events and wait for
      // the next poll(). k advances even when a connection is erased, because fds does not shrink.
      const short ev = k < fds.size() && fds[k].fd == c.fd ? fds[k].revents : 0;
      if (c.out.empty() && (ev & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) c.in.append(buf, static_cast<size_t>(n));
        // 0 means the client closed its end. EAGAIN and EWOULDBLOCK only mean nothing is there
        // yet, so the connection stays.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) done = true;
        // Searches everything received so far, since the blank line may arrive split over two
        // reads.
        if (c.in.find("\r\n\r\n") != std::string::npos) {
          c.out = Answer(c.in, model);
        } else if (c.in.size() > kMaxRequest) {
          c.out = Response(400, "text/plain", "request too long\n");
        }
      } else if (!c.out.empty() && (ev & (POLLOUT | POLLHUP | POLLERR))) {
        // The socket may take only part of the response; the rest goes out from sent on later
        // passes.
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) c.sent += static_cast<size_t>(n);
        if (c.sent == c.out.size() || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) done = true;
      }
      if (done) {
        ::close(c.fd);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Connection& c : connections) ::close(c.fd);
  ::close(listener);
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  // Comes after the old handlers are back and before the pipe is closed, so OnSignal cannot write
  // to a descriptor that is closed or already reused.
  wakeWrite = -1;
  ::close(wake[0]);
  ::close(wake[1]);
  std::fprintf(out, "zym-report live: stopped after %llu frames\n", static_cast<unsigned long long>(model.framesSeen()));
  return 0;
}

}  // namespace zym::report
