// The local backend's object download answered in byte ranges, as storage answers them, on the
// recipient's path (the project key during a claim's read window) and the owner's; the claim's
// read window and the injected download break that the receiving page resumes from.

#include "local_backend_fixture.h"
#include "random_bytes.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <string>

namespace velquin {
namespace {

using json = nlohmann::json;
using test::LocalBackendFixture;

// Two package ids: kId carries the 1000-byte object and kEmpty a zero-byte one, so the range rules
// are checked on a body that has bytes and on one that has none.
constexpr const char* kId = "3c9a1f2e-6b7d-4e8f-9a0b-1c2d3e4f5a6b";
constexpr const char* kEmpty = "4d0b2a3f-7c8e-4f90-8a1b-2d3e4f5a6b7c";

// Formats the current UTC time plus the given offset with whole seconds and a fixed "+00:00"
// suffix. Rows use it for their timestamps and the read-window test uses it to read the clock.
std::string iso_in(std::chrono::seconds from_now) {
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + from_now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

// Reads only the first 19 characters, so fractions and the offset are dropped. It is correct only
// for UTC text, e.g. "2999-01-01T00:00:00+00:00" becomes timegm of that date.
std::int64_t unix_of(const std::string& iso) {
  std::tm tm{};
  strptime(iso.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  return static_cast<std::int64_t>(timegm(&tm));
}

// Members initialise in declaration order: the backend first, then ana's session created on it,
// then the 1000 bytes that every kId test uploads.
class BackendRange : public ::testing::Test {
 protected:
  LocalBackendFixture b;
  Sesion ana = b.create_confirmed_user("ana@example.com", "secreto123");
  const std::string object = test::random_bytes(1000, 11);

  // A recipient calls with the project key as bearer, while the owner calls with ana's access
  // token; the key goes in both headers for the recipient.
  httplib::Headers as(const std::string& bearer) const {
    return {{"apikey", b.key()}, {"Authorization", "Bearer " + bearer}};
  }

  // Uploads a package and registers its row as the sender does.
  void send(const std::string& id, const std::string& bytes, const std::string& expira_en) {
    // The owner uploads on the plain object path. The row then allows one download
    // (limite_descargas 1, descargas_actuales 0), which is what lets one claim succeed.
    auto up = b.client()->Post("/storage/v1/object/archivos-cifrados/" + id, as(ana.access_token),
                               bytes, "application/octet-stream");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    const json row{{"id", id},
                   {"tamano_bytes", bytes.size()},
                   {"creado_en", iso_in(std::chrono::seconds(0))},
                   {"expira_en", expira_en},
                   {"descargas_actuales", 0},
                   {"limite_descargas", 1},
                   {"estado", "activo"}};
    auto in = b.client()->Post("/rest/v1/archivos_seguros", as(ana.access_token), row.dump(),
                               "application/json");
    ASSERT_TRUE(in);
    ASSERT_EQ(in->status, 201) << in->body;
  }

  // Claims with the project key alone. On a transport failure or a non-200 reply it returns
  // {"http": status or -1}, so a later ["permitido"] check fails and prints that object.
  json claim(const std::string& id) {
    auto r = b.client()->Post("/rest/v1/rpc/reclamar_paquete", as(b.key()),
                              json{{"p_id", id}}.dump(), "application/json");
    if (!r || r->status != 200) return json{{"http", r ? r->status : -1}};
    return json::parse(r->body);
  }

  // An empty range sends no Range header, which the tables expect to give a plain 200 with the
  // whole body.
  httplib::Result get(const std::string& path, const std::string& bearer,
                      const std::string& range) {
    httplib::Headers h = as(bearer);
    if (!range.empty()) h.emplace("Range", range);
    return b.client()->Get(path, h);
  }
};

TEST_F(BackendRange, RangesOnTheRecipientsAndTheOwnersPath) {
  send(kId, object, "2999-01-01T00:00:00+00:00");
  send(kEmpty, "", "2999-01-01T00:00:00+00:00");
  // Both claims must succeed first, because the recipient's key reads storage only inside a
  // claim's read window.
  ASSERT_EQ(claim(kId)["permitido"], true);
  ASSERT_EQ(claim(kEmpty)["permitido"], true);

  struct Case {
    const char* id;
    const char* range;
    int status;
    const char* content_range;  // "" when there must be none
    std::size_t first, length;  // of the object's bytes in the body
  } cases[] = {
      {kId, "", 200, "", 0, 1000},
      {kId, "bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
      {kId, "bytes=0-999", 206, "bytes 0-999/1000", 0, 1000},
      {kId, "bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
      {kId, "bytes=500-", 206, "bytes 500-999/1000", 500, 500},
      {kId, "bytes=999-", 206, "bytes 999-999/1000", 999, 1},
      {kId, "bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
      {kId, "bytes=-10", 206, "bytes 990-999/1000", 990, 10},
      {kId, "bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {kId, "bytes=1000-", 416, "bytes */1000", 0, 0},
      {kId, "bytes=5000-6000", 416, "bytes */1000", 0, 0},
      {kId, "bytes=0-1,5-6", 200, "", 0, 1000},
      {kEmpty, "", 200, "", 0, 0},
      {kEmpty, "bytes=0-", 416, "bytes */0", 0, 0},
  };
  // The same table runs twice: the key uses the "authenticated/" path and ana's token uses the
  // plain one.
  for (const std::string& bearer : {b.key(), ana.access_token}) {
    const bool owner = bearer == ana.access_token;
    for (const Case& c : cases) {
      const std::string path = std::string("/storage/v1/object/") +
                               (owner ? "" : "authenticated/") + "archivos-cifrados/" + c.id;
      SCOPED_TRACE(std::string(owner ? "owner " : "recipient ") + c.id + " [" + c.range + "]");
      auto r = get(path, bearer, c.range);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes");
      EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range);
      // The length header must match the body actually sent, on 416 replies too.
      EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
      if (c.status != 416) {
        // For kEmpty the expected body is the empty string, so substr(0, 0) gives "".
        const std::string& whole = std::string(c.id) == kId ? object : std::string();
        EXPECT_TRUE(r->body == whole.substr(c.first, c.length)) << "wrong bytes";
      }
    }
  }
}

TEST_F(BackendRange, ABrokenDownloadResumesFromWhatArrived) {
  send(kId, object, "2999-01-01T00:00:00+00:00");
  ASSERT_EQ(claim(kId)["permitido"], true);
  const std::string path = std::string("/storage/v1/object/authenticated/archivos-cifrados/") + kId;
  // The next download stops after 300 bytes of body, so httplib reports a failure even though
  // bytes did arrive.
  b->drop_next_download_after(300);
  std::string arrived;
  // The receiver keeps every chunk as it comes, so the 300 bytes that arrived survive the failed
  // result.
  auto broken = b.client()->Get(path, as(b.key()), [&](const char* data, std::size_t n) {
    arrived.append(data, n);
    return true;
  });
  EXPECT_FALSE(broken) << "the body must end short of its length";
  EXPECT_EQ(arrived, object.substr(0, 300));
  // Only the next download breaks.
  auto rest = get(path, b.key(), "bytes=300-");
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 206);
  EXPECT_TRUE(arrived + rest->body == object);

  // Two in a row, each after 100 bytes of its own reply.
  b->drop_next_download_after(100, 2);
  // The second broken call starts at byte 100 and is itself cut 100 bytes into its own reply. The
  // third call is whole, so the count of 2 is used up.
  EXPECT_FALSE(get(path, b.key(), "bytes=0-"));
  EXPECT_FALSE(get(path, b.key(), "bytes=100-"));
  auto whole = get(path, b.key(), "");
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->body == object);
}

// Far expiry: the window is about now + 3 h (±5 s). An expiry 90 s away cuts the window to exactly
// that expiry.
TEST_F(BackendRange, TheReadWindowLastsHoursButNeverPastTheExpiry) {
  send(kId, object, "2999-01-01T00:00:00+00:00");
  const std::string soon = iso_in(std::chrono::seconds(90));
  send(kEmpty, "", soon);
  // The clock is read through the same text round-trip, so it is truncated to whole seconds like
  // the server's values.
  const std::int64_t now = unix_of(iso_in(std::chrono::seconds(0)));

  const json far = claim(kId);
  ASSERT_EQ(far["permitido"], true) << far;
  EXPECT_NEAR(unix_of(far["lectura_hasta"]), now + 3 * 3600, 5);
  EXPECT_EQ(unix_of(far["expira_en"]), unix_of("2999-01-01T00:00:00"));

  const json near = claim(kEmpty);
  ASSERT_EQ(near["permitido"], true) << near;
  EXPECT_EQ(unix_of(near["lectura_hasta"]), unix_of(soon));
  EXPECT_EQ(unix_of(near["expira_en"]), unix_of(soon));
}

}  // namespace
}  // namespace velquin
