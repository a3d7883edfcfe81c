// The local backend as a server: the fault switchboard, the request log, HTTPS, and the
// velquin-backend command itself (start line, request log lines, clean stop).

#include "backend_process.h"
#include "env_guard.h"
#include "local_backend_fixture.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace velquin {
namespace {

using json = nlohmann::json;
using test::LocalBackendFixture;
namespace fs = std::filesystem;

// Faults are set by posting JSON and read back both from the server object and over GET. A
// rejected body leaves the earlier settings in place. DELETE restores the defaults: fail_uploads
// returns to 0 and drop_upload_after_bytes to -1.
TEST(BackendServer, FaultSwitchboardOverHttp) {
  LocalBackendFixture b;
  auto c = b.client();
  auto set = c->Post("/_velquin/faults",
                     json{{"fail_uploads", 2},
                          {"fail_upload_status", 413},
                          {"refuse_inserts", 1},
                          {"drop_upload_after_bytes", 4096},
                          {"require_email_confirmation", true}}
                         .dump(),
                     "application/json");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200) << set->body;
  // Reading the in-process faults confirms the HTTP change reached the server's state.
  // require_email_confirmation is checked through GET instead.
  const backend::Faults f = b->faults();
  EXPECT_EQ(f.fail_uploads, 2);
  EXPECT_EQ(f.fail_upload_status, 413);
  EXPECT_EQ(f.refuse_inserts, 1);
  EXPECT_EQ(f.drop_upload_after_bytes, 4096);
  auto state = c->Get("/_velquin/faults");
  ASSERT_TRUE(state);
  EXPECT_EQ(json::parse(state->body)["require_email_confirmation"], true);

  // 404 is refused as an upload failure status even though 413 was accepted. The other bodies are
  // rejected for a mistyped value, an unknown key, and a body that is not a JSON object.
  for (const char* bad :
       {R"({"fail_upload_status":404})", R"({"delay_ms":"x"})", R"({"no_such_fault":1})", "[1]"}) {
    SCOPED_TRACE(bad);
    auto r = c->Post("/_velquin/faults", bad, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
  }
  // fail_uploads is still 2 from the accepted post, so every rejected body changed nothing.
  EXPECT_EQ(b->faults().fail_uploads, 2) << "a refused change leaves the faults as they were";

  auto reset = c->Delete("/_velquin/faults");
  ASSERT_TRUE(reset);
  EXPECT_EQ(b->faults().fail_uploads, 0);
  EXPECT_EQ(b->faults().drop_upload_after_bytes, -1);
}

// With faults disabled, the route does not exist at all, and the posted delay never reaches the
// server.
TEST(BackendServer, SwitchboardIsAbsentUnlessEnabled) {
  LocalBackendFixture b(LocalBackendFixture::Config{.enable_faults = false});
  auto r = b.client()->Post("/_velquin/faults", R"({"delay_ms":10})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(b->faults().delay_ms, 0);
}

// A 1500 ms reply delay is set against a client read timeout of 100 ms, so the first request has
// to time out. After the delay is set back to 0, a second client is answered normally.
TEST(BackendServer, ReplyDelayHoldsEveryAnswer) {
  LocalBackendFixture b;
  b->set_reply_delay_ms(1500);
  auto c = b.client();
  // The arguments are 0 seconds plus 100 000 microseconds, which is 0.1 s.
  c->set_read_timeout(0, 100 * 1000);
  auto late = c->Get("/auth/v1/health", {{"apikey", b.key()}});
  EXPECT_FALSE(late) << "a 1.5 s delay cannot answer within 0.1 s";
  b->set_reply_delay_ms(0);
  auto on_time = b.client()->Get("/auth/v1/health", {{"apikey", b.key()}});
  ASSERT_TRUE(on_time);
  EXPECT_EQ(on_time->status, 200);
}

// The log splits the query off the path into params and matches header names regardless of case
// (x-test finds X-Test). It holds only headers the client sent and records the reply status, here
// 400 for a sign-in with no such user. A 100 KiB body is cut to 64 KiB, and the cut is flagged.
TEST(BackendServer, RequestLogKeepsQueryHeadersAndSmallBodies) {
  LocalBackendFixture b;
  // Clearing the log first makes index 0 this test's first request.
  b->clear_requests();
  auto c = b.client();
  const std::string big(100 * 1024, 'a');
  c->Post("/auth/v1/token?grant_type=password", {{"apikey", b.key()}, {"X-Test", "uno"}},
          R"({"email":"x@example.com","password":"secreto123"})", "application/json");
  c->Post("/rest/v1/archivos_seguros", {{"apikey", b.key()}}, big, "application/json");
  c->Get("/nowhere");
  const auto seen = b->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/auth/v1/token");
  EXPECT_EQ(seen[0].param("grant_type"), "password");
  EXPECT_EQ(seen[0].header("x-test"), "uno");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(seen[0].header("REMOTE_ADDR")) << "only headers the client sent";
  EXPECT_EQ(seen[0].status, 400);
  EXPECT_EQ(json::parse(seen[0].body)["email"], "x@example.com");
  EXPECT_TRUE(seen[1].body_truncated);
  EXPECT_EQ(seen[1].body.size(), 64u * 1024);
  EXPECT_EQ(seen[2].status, 404);
}

// With room for two entries, the third GET pushes out the first. The two kept entries stay oldest
// first.
TEST(BackendServer, RequestLogKeepsOnlyTheNewestRequests) {
  LocalBackendFixture b(LocalBackendFixture::Config{.recorded_requests = 2});
  auto c = b.client();
  for (const char* path : {"/uno", "/dos", "/tres"}) c->Get(path);
  const auto seen = b->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/dos");
  EXPECT_EQ(seen[1].path, "/tres");
}

// With TLS the fixture listens on https on loopback, and its own client is set up to trust the
// certificate. A plain client with verification on has no way to trust it, so the handshake fails
// with SSLServerVerification and no reply.
TEST(BackendServer, HttpsWithACertificateTheClientMustTrust) {
  LocalBackendFixture b(LocalBackendFixture::Config{.tls = true});
  ASSERT_EQ(b.url().rfind("https://127.0.0.1:", 0), 0u);
  auto trusted = b.client()->Get("/auth/v1/health", {{"apikey", b.key()}});
  ASSERT_TRUE(trusted);
  EXPECT_EQ(trusted->status, 200);

  httplib::Client untrusting(b.url());
  untrusting.enable_server_certificate_verification(true);
  auto refused = untrusting.Get("/auth/v1/health", {{"apikey", b.key()}});
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);
}

// ------------------------------------------------------------------------------ the command

fs::path server_program() { return test::BackendProcess::program(); }

// A pid of -1 and a null out mean spawn could not create the pipe.
struct Child {
  pid_t pid = -1;
  std::FILE* out = nullptr;  // its standard output and error
};

// Both standard output and standard error of the child go to one pipe, so the test reads them
// interleaved in one stream. The parent must close its copy of the write end: otherwise EOF would
// never arrive after the child exits, and the read loops would block.
Child spawn(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    // The pointers point into args, which outlives the execv call. The const_cast is needed only
    // because execv takes char* pointers. argv[0] is a full path, since execv does no PATH search.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // If execv returns, it failed. _Exit ends the child without running atexit handlers or
    // flushing the stdio buffers it shares with the test process.
    std::_Exit(127);
  }
  ::close(fds[1]);
  return Child{pid, ::fdopen(fds[0], "r")};
}

// Reads one line, newline included, of at most 4095 characters. EOF or an error gives an empty
// string, which the callers' loops treat as the end of output.
std::string read_line(std::FILE* f) {
  char buf[4096];
  return std::fgets(buf, sizeof buf, f) ? std::string(buf) : std::string();
}

// Returns the exit code. A child ended by a signal gives -1, so a test expecting 0 or 2 fails.
int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The key comes from the environment, and port 0 lets the server pick a free port. The first three
// output lines are the warning, the URL and the key. After SIGTERM the test reads the rest until
// EOF and expects exit 0 and one line per request, holding method, path and status.
TEST(BackendCommand, StartsLogsEachRequestAndStopsOnSigterm) {
  const fs::path program = server_program();
  ASSERT_TRUE(fs::exists(program)) << "velquin-backend not built at " << program;
  test::TempDir dir;
  // The guard lives only inside the lambda. The child inherits the variable at fork, and the
  // test's environment is restored once spawn returns.
  Child child = [&] {
    test::EnvGuard env;
    env.set("VELQUIN_BACKEND_KEY", "command-test-key");
    return spawn(
        {program.string(), "--host", "127.0.0.1", "--port", "0", "--data-dir", dir.file("data")});
  }();
  ASSERT_GT(child.pid, 0);
  const std::string start = read_line(child.out);
  EXPECT_NE(start.find("NOT a production backend"), std::string::npos) << start;
  const std::string url_line = read_line(child.out);
  const std::string key_line = read_line(child.out);
  ASSERT_EQ(url_line.rfind("SUPABASE_URL=http://127.0.0.1:", 0), 0u) << url_line;
  EXPECT_EQ(key_line, "SUPABASE_KEY=command-test-key\n");
  const std::string url = url_line.substr(13, url_line.size() - 14);

  httplib::Client c(url);
  auto health = c.Get("/auth/v1/health", {{"apikey", "command-test-key"}});
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto signup =
      c.Post("/auth/v1/signup?redirect_to=secret-query", {{"apikey", "command-test-key"}},
             R"({"email":"ana@example.com","password":"muy-secreto-42"})", "application/json");
  ASSERT_TRUE(signup);
  EXPECT_EQ(signup->status, 200);

  ::kill(child.pid, SIGTERM);
  std::string log;
  // Reading until EOF collects every line written before the child exits and closes the pipe.
  for (std::string l = read_line(child.out); !l.empty(); l = read_line(child.out)) log += l;
  std::fclose(child.out);
  EXPECT_EQ(wait_exit(child.pid), 0);
  EXPECT_NE(log.find("GET /auth/v1/health 200"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /auth/v1/signup 200"), std::string::npos) << log;
  // Never bodies, passwords, tokens or query strings.
  for (const char* secret : {"muy-secreto-42", "secret-query", "access_token", "ana@example"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// A non-loopback host, a missing key and a missing data directory each end with exit code 2,
// before any URL line is printed.
TEST(BackendCommand, RefusesANonLoopbackAddressAndMissingSettings) {
  const fs::path program = server_program();
  ASSERT_TRUE(fs::exists(program)) << "velquin-backend not built at " << program;
  test::TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {program.string(), "--host", "0.0.0.0", "--port", "0", "--data-dir", dir.file("d"), "--key",
       "k"},
      {program.string(), "--port", "0", "--data-dir", dir.file("d")},  // no key
      {program.string(), "--port", "0", "--key", "k"},                 // no data directory
  };
  test::EnvGuard env;
  // Without this, the no-key case could pick up a key from the test's environment and start.
  env.unset("VELQUIN_BACKEND_KEY");
  for (const auto& args : cases) {
    // args[2] is the host in the first case and the port "0" in the other two.
    SCOPED_TRACE(args[2]);
    Child child = spawn(args);
    ASSERT_GT(child.pid, 0);
    std::string out;
    for (std::string l = read_line(child.out); !l.empty(); l = read_line(child.out)) out += l;
    std::fclose(child.out);
    EXPECT_EQ(wait_exit(child.pid), 2) << out;
    EXPECT_EQ(out.find("SUPABASE_URL="), std::string::npos);
  }
}

}  // namespace
}  // namespace velquin
