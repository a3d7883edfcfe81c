// The local backend under hostile input: requests built to crash it, stall it, fill its memory
// or keep tokens alive, over real sockets (in-process, and the velquin-backend command).

#include "backend_crypto.h"
#include "backend_process.h"
#include "base/base64.h"
#include "local_backend_fixture.h"
#include "service_names.h"
#include "test_util.h"
#include "timestamp.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace velquin {
namespace {

using json = nlohmann::json;
using test::LocalBackendFixture;
namespace fs = std::filesystem;

using test::kBucket;
using test::wait_until;

// A plain TCP connection to 127.0.0.1:port, for requests no HTTP library would send.
class RawConnection {
 public:
  // Opens a blocking socket to the loopback address. If connect fails, the descriptor is closed
  // and fd_ is set back to -1, which ok() reports. Socket creation failing also leaves -1, because
  // connect then fails on it.
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // htons puts the port in network byte order. The cast narrows the int port to the 16 bits a
    // TCP port has.
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // Closes only a live descriptor. The deleted copy operations below keep two objects from closing
  // the same one.
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // False once the peer stops taking bytes.
  bool send(const std::string& bytes) {
    // Loops because ::send may accept only part of the buffer. done counts the bytes taken so far.
    std::size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL makes a write to a socket the server has closed return an error instead of
      // raising SIGPIPE, which would end the whole test process.
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      // Both 0 and -1 end the loop, so a server that refuses a request and hangs up mid-body shows
      // up here as false.
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Everything the peer sends until it closes or `timeout` passes without a byte.
  std::string receive(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string out;
    char buf[65536];
    // The timeout applies to each wait for the next byte, not to the whole reply, so a slow
    // trickle can take longer than timeout in total.
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // A poll result of 0 (timed out) or -1 (error) stops the loop and returns whatever has been
      // collected. An empty result later gives status 0.
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) break;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      // Stopping once a full reply is in means a kept-alive connection does not cost the full
      // timeout on every request.
      if (reply_complete(out)) break;
    }
    return out;
  }

 private:
  // A reply counts as complete when the head has ended and the body holds Content-Length bytes, if
  // that header appears inside the head. For example, with the blank line at index 100 and
  // "Content-Length: 12", 116 bytes are needed. A head without the header is complete at the blank
  // line.
  static bool reply_complete(const std::string& s) {
    const auto end = s.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const auto cl = s.find("Content-Length: ");
    if (cl == std::string::npos || cl > end) return true;
    return s.size() >= end + 4 + std::stoul(s.substr(cl + 16));
  }
  int fd_ = -1;
};

// Takes the three digits right after "HTTP/1.1 " (offset 9). Any other reply, including an empty
// one from a dropped connection, yields 0, which no expected status matches.
int status_of(const std::string& reply) {
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
}

// Builds a head that ends in its blank line, with Host first and each given line added verbatim.
// Callers can send it with no body or append body bytes themselves.
std::string request_head(const std::string& method, const std::string& path,
                         const std::vector<std::string>& headers) {
  std::string h = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& line : headers) h += line + "\r\n";
  return h + "\r\n";
}

// Any JSON value can become the header or payload, so tests can build tokens whose parts are
// arrays or strings. The fixed third segment only gives the token its three dot-separated parts.
std::string token_with(const json& header, const json& payload) {
  return base64url_encode(header.dump()) + "." + base64url_encode(payload.dump()) + ".c2ln";
}

// ------------------------------------------------------------------------- timestamps

TEST(BackendHostile, TimestampsParseWithoutARegexAndBoundedLength) {
  // An out of nullopt means the input must be refused.
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Traced examples: seven fraction digits 1234565 round to six as 123457. "+01:00" moves 00:30
  // back an hour across the month end to Feb 28, since 2025 is not a leap year. "-0130" adds 1:30,
  // taking 23:30 to 01:00 the next day. "+05" is an hours-only offset.
  const std::vector<Case> cases = {
      {"2025-03-01T10:15:30.123456+00:00", "2025-03-01T10:15:30.123456+00:00"},
      {"2025-03-01 10:15", "2025-03-01T10:15:00+00:00"},
      {"2025-03-01", "2025-03-01T00:00:00+00:00"},
      {"  2025-03-01T10:15:30Z  ", "2025-03-01T10:15:30+00:00"},
      {"2025-03-01T10:15:30.1234565Z", "2025-03-01T10:15:30.123457+00:00"},
      {"2025-03-01T00:30:00+01:00", "2025-02-28T23:30:00+00:00"},
      {"2025-03-01T23:30:00-0130", "2025-03-02T01:00:00+00:00"},
      {"2024-02-29T12:00:00+05", "2024-02-29T07:00:00+00:00"},
      {"2025-02-29", std::nullopt},
      {"2025-03-01T", std::nullopt},
      {"2025-03-01T24:00", std::nullopt},
      {"2025-03-01T10:15:30+16:00", std::nullopt},
      {"2025-03-01T10:15:30+05:3", std::nullopt},
      {"2025-3-01", std::nullopt},
      {"", std::nullopt},
      {"2025-03-01T10:15:30." + std::string(30000, '1') + "Z", std::nullopt},
  };
  for (const auto& c : cases) {
    // Cutting the trace to 60 characters keeps the 30000-digit input from flooding the failure
    // output.
    SCOPED_TRACE(c.in.substr(0, 60));
    EXPECT_EQ(backend::normalize_timestamp(c.in), c.out);
  }
}

// A 30000-digit fraction in creado_en must get a 400. The health check afterwards proves the same
// server process still answers.
TEST(BackendHostile, HugeTimestampFractionIsRefusedAndTheServerLives) {
  LocalBackendFixture b;
  const std::string body = json{
      {"id", "0b6f2c1e-4a7d-4e0b-9c55-3f1d2e8a7b90"},
      {"tamano_bytes", 1},
      {"creado_en", "2025-03-01T10:15:30." + std::string(30000, '9')},
      {"expira_en",
       "2025-03-01T11:15:30Z"}}.dump();
  auto r = b.client()->Post("/rest/v1/archivos_seguros",
                            {{"apikey", b.key()}, {"Authorization", "Bearer " + b.key()}}, body,
                            "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(json::parse(r->body)["code"], "22007");
  // The health route needs only the apikey, so a 200 here depends on nothing but the server still
  // running.
  auto alive = b.client()->Get("/auth/v1/health", {{"apikey", b.key()}});
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
}

TEST(BackendHostile, BytesThatAreNotUtf8AreEchoedWithoutAServerError) {
  // Found by fuzz_rest_filter: the error text quoting the unknown column made the reply's JSON
  // dump throw, and the client got a 500.
  LocalBackendFixture b;
  Sesion ana = b.create_confirmed_user("ana@example.com", "secreto123");
  const httplib::Headers h{{"apikey", b.key()}, {"Authorization", "Bearer " + ana.access_token}};
  // %8E decodes to the lone byte 0x8E inside an unknown column name. That byte is not valid UTF-8
  // on its own.
  auto filter = b.client()->Get("/rest/v1/archivos_seguros?cread%8Eo_en=gte.2025", h);
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->status, 400);
  EXPECT_EQ(json::parse(filter->body)["code"], "42703");
  auto insert =
      b.client()->Post("/rest/v1/archivos_seguros", h, "{\"id\":\"\xff\"}", "application/json");
  ASSERT_TRUE(insert);
  // Only a server error is ruled out. The exact refusal status is left open.
  EXPECT_LT(insert->status, 500) << insert->body;
}

// ------------------------------------------------------------------------- slow clients

TEST(BackendHostile, IdleAndHalfSentConnectionsDoNotLockOutOthers) {
  LocalBackendFixture b;
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 12; ++i) {
    // Twelve connections that send nothing, and twelve below that stop partway through a header
    // name, so the server can never finish parsing their heads.
    held.push_back(std::make_unique<RawConnection>(b->port()));  // says nothing
    auto half = std::make_unique<RawConnection>(b->port());
    half->send("POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le");
    held.push_back(std::move(half));
  }
  // Each connection must be accepted before the probe, or the probe would not show that held
  // connections leave room for others.
  for (const auto& c : held) ASSERT_TRUE(c->ok());
  // Under the server's own 5 s read time-out, so an answer cannot come from the held
  // connections being dropped; wide enough for a loaded machine.
  auto c = b.client();
  c->set_connection_timeout(3, 0);
  c->set_read_timeout(3, 0);
  auto r = c->Get("/auth/v1/health", {{"apikey", b.key()}});
  ASSERT_TRUE(r) << "24 idle or half-sent connections kept another client from its answer";
  EXPECT_EQ(r->status, 200);
}

// ------------------------------------------------------------------------- bodies

TEST(BackendHostile, RefusalsComeBeforeTheBodyIsRead) {
  LocalBackendFixture b;
  Sesion ana = b.create_confirmed_user("ana@example.com", "secreto123");
  const std::string key = "apikey: " + b.key();
  // A declared length of 500 MB that is never sent. A server that waited for the body would stay
  // silent, receive would give up after 10 s, and status_of would return 0.
  const std::string big = "Content-Length: 500000000";
  struct Case {
    const char* what;
    std::string head;
    int status;
    const char* in_body;
  };
  // Each case sends only a head, so every refusal here must be decided from the headers alone.
  // That includes the chunked case, where no length is known up front yet 413 is still expected.
  const std::vector<Case> cases = {
      {"JSON body over 1 MiB",
       request_head("POST", "/rest/v1/archivos_seguros",
                    {key, "Authorization: Bearer " + ana.access_token, big}),
       413, "Request size limit exceeded"},
      {"JSON body sent in chunks",
       request_head("POST", "/auth/v1/signup", {key, "Transfer-Encoding: chunked"}), 413,
       "Request size limit exceeded"},
      {"body without a length", request_head("POST", "/auth/v1/signup", {key}), 411,
       "Length Required"},
      {"wrong key on an upload",
       request_head("POST", std::string("/storage/v1/object/") + kBucket + "/x",
                    {"apikey: wrong", "Authorization: Bearer " + ana.access_token, big}),
       401, "Invalid API key"},
      {"bad token on an upload",
       request_head("POST", std::string("/storage/v1/object/") + kBucket + "/x",
                    {key, "Authorization: Bearer not.a.token", big}),
       400, "Invalid Compact JWS"},
      {"bad token on a resumable chunk",
       request_head("PATCH", "/storage/v1/upload/resumable/abc",
                    {key, "Authorization: Bearer a.b", "Tus-Resumable: 1.0.0", big}),
       400, "Invalid Compact JWS"},
      {"bad token on an insert",
       request_head("POST", "/rest/v1/archivos_seguros",
                    {key, "Authorization: Bearer x.y.z", "Content-Length: 1000"}),
       401, "PGRST301"},
      {"upload over the bucket's limit",
       request_head(
           "POST", std::string("/storage/v1/object/") + kBucket + "/x",
           {key, "Authorization: Bearer " + ana.access_token, "Content-Length: 9000000000"}),
       400, "EntityTooLarge"},
      {"path too long", request_head("GET", "/rest/v1/" + std::string(5000, 'a'), {key}), 414,
       "Request-URI Too Long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh connection per case, since the server may close a connection after refusing on it.
    RawConnection conn(b->port());
    ASSERT_TRUE(conn.send(c.head));  // headers only: no byte of the body is ever sent
    const std::string reply = conn.receive();
    EXPECT_EQ(status_of(reply), c.status) << reply.substr(0, 300);
    EXPECT_NE(reply.find(c.in_body), std::string::npos) << reply.substr(0, 300);
  }
  // No refused upload may leave an object in the bucket.
  EXPECT_TRUE(b->objects(kBucket).empty());
}

TEST(BackendHostile, UploadsStillStreamWholeAfterTheChecks) {
  // The body arrives in pieces across the library's buffer and the direct socket reads.
  LocalBackendFixture b;
  Sesion ana = b.create_confirmed_user("ana@example.com", "secreto123");
  // Sizes of 1 byte, 4000 bytes, and 3 MiB plus 17, the last spanning many socket reads and not a
  // round multiple of any buffer size.
  for (std::size_t size : {std::size_t{1}, std::size_t{4000}, std::size_t{3 * 1024 * 1024 + 17}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // Every byte depends on its position and the size, so a piece dropped, repeated or reordered
    // changes the stored bytes. For size 4000 at i = 1: (131 + 4000) & 0xFF = 35.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) & 0xFF);
    const std::string name = "obj-" + std::to_string(size);
    auto r =
        b.client()->Post(std::string("/storage/v1/object/") + kBucket + "/" + name,
                         {{"apikey", b.key()}, {"Authorization", "Bearer " + ana.access_token}},
                         bytes, "application/octet-stream");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(b->object_bytes(kBucket, name), bytes);
  }
}

// ------------------------------------------------------------------------- tokens

TEST(BackendHostile, MalformedTokensGetTheUsualRefusalAndNoExceptionText) {
  LocalBackendFixture b;
  const std::vector<std::pair<const char*, std::string>> tokens = {
      {"alg is a number", token_with({{"alg", 5}, {"typ", "JWT"}}, {{"sub", "x"}})},
      {"alg is an object", token_with({{"alg", {{"a", 1}}}}, {{"sub", "x"}})},
      {"alg is null", token_with({{"alg", nullptr}}, {{"sub", "x"}})},
      {"header is an array", token_with(json::array({1, 2}), {{"sub", "x"}})},
      {"payload is a string", token_with({{"alg", "HS256"}}, "x")},
      {"not Base64", "%%%.%%%.%%%"},
      {"empty parts", ".."},
  };
  for (const auto& [what, token] : tokens) {
    SCOPED_TRACE(what);
    // Each token must first fail direct verification. Then the same token is sent to the rest,
    // storage and auth routes.
    EXPECT_FALSE(backend::verify_jwt(token, "secret", 0).claims);
    const httplib::Headers h{{"apikey", b.key()}, {"Authorization", "Bearer " + token}};
    auto rest = b.client()->Get("/rest/v1/archivos_seguros?select=*", h);
    auto storage = b.client()->Get(std::string("/storage/v1/object/") + kBucket + "/x", h);
    auto user = b.client()->Get("/auth/v1/user", h);
    // Each service refuses in its own way: rest with 401, storage with 400 whose body carries
    // statusCode "403", and auth with 403.
    ASSERT_TRUE(rest && storage && user);
    EXPECT_EQ(rest->status, 401);
    EXPECT_EQ(storage->status, 400);
    EXPECT_EQ(json::parse(storage->body)["statusCode"], "403");
    EXPECT_EQ(user->status, 403);
    // No reply may carry exception text, either as a header or quoted in its body.
    for (const auto* r : {&rest.value(), &storage.value(), &user.value()}) {
      EXPECT_FALSE(r->has_header("EXCEPTION_WHAT"));
      EXPECT_EQ(r->body.find("json.exception"), std::string::npos) << r->body;
    }
  }
}

TEST(BackendHostile, ReusedRefreshTokenEndsItsSessionAndSignOutEndsRefresh) {
  LocalBackendFixture b;
  (void)b.create_confirmed_user("ana@example.com", "secreto123");
  const httplib::Headers h{{"apikey", b.key()}};
  auto refresh = [&](const std::string& token) {
    auto r = b.client()->Post("/auth/v1/token?grant_type=refresh_token", h,
                              json{{"refresh_token", token}}.dump(), "application/json");
    // Parsing with exceptions off turns a non-JSON body into a discarded value instead of
    // throwing. A missing response gives status 0.
    return std::make_pair(r ? r->status : 0, r ? json::parse(r->body, nullptr, false) : json());
  };

  const backend::SessionTokens s = b->sign_in("ana@example.com", "secreto123");
  // The first refresh rotates the token. Reusing the old one must be refused, and must also make
  // the rotated token stop working.
  const auto [st1, next] = refresh(s.refresh_token);
  ASSERT_EQ(st1, 200);
  const std::string second = next["refresh_token"];
  EXPECT_EQ(refresh(s.refresh_token).second["error_code"], "refresh_token_already_used");
  EXPECT_NE(refresh(second).first, 200) << "the reuse ended the whole session";

  // A fresh sign-in, so the logout check does not depend on the session ended above.
  const backend::SessionTokens t = b->sign_in("ana@example.com", "secreto123");
  auto out = b.client()->Post("/auth/v1/logout?scope=local",
                              {{"apikey", b.key()}, {"Authorization", "Bearer " + t.access_token}},
                              "", "application/json");
  ASSERT_TRUE(out);
  ASSERT_EQ(out->status, 204);
  EXPECT_NE(refresh(t.refresh_token).first, 200) << "a signed-out session cannot be refreshed";
}

// ------------------------------------------------------------------------- resumable uploads

TEST(BackendHostile, ResumableChunkPastTheLengthKeepsNothing) {
  LocalBackendFixture b;
  Sesion ana = b.create_confirmed_user("ana@example.com", "secreto123");
  const std::string auth = "Authorization: Bearer " + ana.access_token;
  const std::string key = "apikey: " + b.key();
  // Declares a 10-byte upload. Upload-Metadata carries each value Base64-encoded after its key.
  auto create =
      b.client()->Post("/storage/v1/upload/resumable",
                       {{"apikey", b.key()},
                        {"Authorization", "Bearer " + ana.access_token},
                        {"Tus-Resumable", "1.0.0"},
                        {"Upload-Length", "10"},
                        {"Upload-Metadata", "bucketName " + base64_encode(std::string(kBucket)) +
                                                ",objectName " + base64_encode("t")}},
                       "", "text/plain");
  ASSERT_TRUE(create);
  ASSERT_EQ(create->status, 201);
  const std::string location = create->get_header_value("Location");
  // Keeps only the path from "/storage/" on, because the Location header may be a full URL while
  // the requests below need the path.
  const std::string path = location.substr(location.find("/storage/"));

  {
    // 20 bytes in chunked encoding, where no length can be checked up front.
    RawConnection conn(b->port());
    // The chunk size 14 is hex for 20 bytes, twice the declared 10, followed by the zero-size
    // chunk that ends the body.
    ASSERT_TRUE(conn.send(request_head("PATCH", path,
                                       {key, auth, "Tus-Resumable: 1.0.0", "Upload-Offset: 0",
                                        "Content-Type: application/offset+octet-stream",
                                        "Transfer-Encoding: chunked"}) +
                          "14\r\n01234567890123456789\r\n0\r\n\r\n"));
    EXPECT_EQ(status_of(conn.receive()), 413);
  }
  // An offset of 0 shows that none of the 20 bytes were counted towards the upload.
  auto head = b.client()->Head(path.c_str(), {{"apikey", b.key()},
                                              {"Authorization", "Bearer " + ana.access_token},
                                              {"Tus-Resumable", "1.0.0"}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->get_header_value("Upload-Offset"), "0");
  // An empty PATCH at offset 0 is still accepted and reports offset 0, so the upload remains
  // usable from its start.
  auto empty = b.client()->Patch(path.c_str(),
                                 {{"apikey", b.key()},
                                  {"Authorization", "Bearer " + ana.access_token},
                                  {"Tus-Resumable", "1.0.0"},
                                  {"Upload-Offset", "0"}},
                                 "", "application/offset+octet-stream");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->get_header_value("Upload-Offset"), "0");
  EXPECT_TRUE(b->objects(kBucket).empty()) << "no object from refused bytes";
}

// ------------------------------------------------------------------------- the command

fs::path server_program() { return test::BackendProcess::program(); }

// pid is the forked server, port is read from its output (0 means it never reported one), and out
// is the read end of its stdout pipe.
struct Command {
  pid_t pid = -1;
  int port = 0;
  std::FILE* out = nullptr;
};

// Forks and runs the server with --port 0 and its stdout sent into a pipe. It reads lines until
// one starts with SUPABASE_URL= and takes the digits after the last colon as the port; a line
// ending in ":43127" gives 43127.
Command start_command(const std::string& data_dir) {
  int fds[2];
  // A failed pipe returns pid -1 and port 0, which the tests' ASSERT_GT on the port catches.
  if (::pipe(fds) != 0) return {};
  const std::string program = server_program().string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(program.c_str(), program.c_str(), "--port", "0", "--data-dir", data_dir.c_str(),
            "--key", "hostile-key", static_cast<char*>(nullptr));
    // Reached only if exec fails. _Exit skips the exit handlers and stdio flushing inherited from
    // the test process, and exits with 127.
    std::_Exit(127);
  }
  ::close(fds[1]);
  // The pipe stays open after the port is found, so the caller must fclose out when done.
  Command c{pid, 0, ::fdopen(fds[0], "r")};
  char line[4096];
  // If the child exits or never prints the line, fgets hits end of file and port stays 0.
  while (c.port == 0 && std::fgets(line, sizeof line, c.out)) {
    const std::string l(line);
    if (l.rfind("SUPABASE_URL=", 0) == 0) c.port = std::stoi(l.substr(l.rfind(':') + 1));
  }
  return c;
}

// VmHWM in the process's status file is its peak resident memory in kB. stol skips the spaces
// after the label. The result is -1 if the line is absent.
long peak_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("VmHWM:", 0) == 0) return std::stol(l.substr(6));
  }
  return -1;
}

// Waits (polling, bounded) for the process to end; its exit code, or -1 if still running.
int wait_bounded(pid_t pid, std::chrono::seconds bound, double& seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  bool ended = false;
  EXPECT_TRUE(wait_until(
      [&] {
        // WNOHANG makes each poll return at once. waitpid returns pid only once the child has
        // ended and been reaped.
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        return ended;
      },
      bound));
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // A process still running is killed, then reaped with a blocking wait, so no zombie is left and
  // -1 is returned.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  // A process ended by a signal also yields -1, so only a normal exit with status 0 passes the
  // callers' checks.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BackendHostileCommand, OversizedBodySentAnywayLeavesMemoryFlat) {
  ASSERT_TRUE(fs::exists(server_program())) << "velquin-backend not built at " << server_program();
  test::TempDir dir;
  Command c = start_command(dir.file("data"));
  ASSERT_GT(c.port, 0);
  // Peak memory is read before and after, so growth is measured against what the server had
  // already used.
  const long before = peak_rss_kib(c.pid);
  {
    RawConnection conn(c.port);
    // Declares a 200 MiB JSON body with only an apikey.
    conn.send(request_head("POST", "/rest/v1/archivos_seguros",
                           {"apikey: hostile-key", "Content-Length: 209715200"}));
    const std::string block(1 << 20, '[');
    // Sends 1 MiB blocks until 200 have gone or the server stops taking bytes, in which case the
    // loop ends early.
    for (int i = 0; i < 200 && conn.send(block); ++i) {
    }
  }
  const long after = peak_rss_kib(c.pid);
  std::printf("peak memory under a 200 MiB JSON body: %ld KiB before, %ld KiB after\n", before,
              after);
  // Growth must stay under 32 MiB, far below the 200 MiB offered, which would not hold if the body
  // were kept in memory.
  EXPECT_LT(after - before, 32 * 1024) << "the body was held in memory";
  ::kill(c.pid, SIGTERM);
  double seconds = 0;
  // After SIGTERM the server must exit on its own with status 0 within 10 s.
  EXPECT_EQ(wait_bounded(c.pid, std::chrono::seconds(10), seconds), 0);
  std::fclose(c.out);
}

TEST(BackendHostileCommand, SigtermDuringAStalledUploadStopsSoonAndKeepsNoPart) {
  ASSERT_TRUE(fs::exists(server_program())) << "velquin-backend not built at " << server_program();
  test::TempDir dir;
  Command c = start_command(dir.file("data"));
  ASSERT_GT(c.port, 0);
  httplib::Client http("127.0.0.1", c.port);
  auto signup =
      http.Post("/auth/v1/signup", {{"apikey", "hostile-key"}},
                R"({"email":"ana@example.com","password":"secreto123"})", "application/json");
  ASSERT_TRUE(signup);
  // The signup reply carries an access token directly, which this upload uses.
  const std::string token = json::parse(signup->body)["access_token"];
  RawConnection upload(c.port);
  // Declares 100 MiB and sends only 1 MiB, leaving the upload stalled with the rest of its body
  // outstanding.
  ASSERT_TRUE(upload.send(request_head(
      "POST", std::string("/storage/v1/object/") + kBucket + "/slow",
      {"apikey: hostile-key", "Authorization: Bearer " + token, "Content-Length: 104857600"})));
  ASSERT_TRUE(upload.send(std::string(1 << 20, 'x')));  // then nothing more
  // The server has the upload in hand once its temporary file exists.
  const fs::path tmp = fs::path(dir.file("data")) / "tmp";
  // Waits up to 10 s for the temporary directory to gain a file, so SIGTERM is sent only while the
  // upload is in progress.
  ASSERT_TRUE(wait_until([&] { return !fs::is_empty(tmp); }, std::chrono::seconds(10)));
  // An idle connection opened just before SIGTERM, so shutdown must also not wait on a client that
  // sends nothing.
  RawConnection idle(c.port);
  ::kill(c.pid, SIGTERM);
  double seconds = 0;
  EXPECT_EQ(wait_bounded(c.pid, std::chrono::seconds(10), seconds), 0);
  std::printf("stopped %.3f s after SIGTERM with a stalled upload and an idle connection\n",
              seconds);
  // Both the temporary and the object directories must be empty after shutdown, so the partial
  // upload leaves no trace.
  EXPECT_TRUE(fs::is_empty(tmp)) << "the half-received upload was left behind";
  EXPECT_TRUE(fs::is_empty(fs::path(dir.file("data")) / "objects"));
  std::fclose(c.out);
}

}  // namespace
}  // namespace velquin
