// The libcurl layer on its own, against the local backend.

#include "services/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/secure_random.h"
#include "local_backend_fixture.h"
#include "test_util.h"

namespace velquin {
namespace {

using ::testing::HasSubstr;

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::LocalBackendFixture(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { (*server_)->clear_requests(); }

  static HttpRequest object_request(const std::string& method, const std::string& id,
                                    const Sesion& s) {
    HttpRequest r;
    r.method = method;
    r.url = server_->url() + "/storage/v1/object/archivos-cifrados/" + id;
    r.headers = {{"apikey", server_->key()}, {"Authorization", "Bearer " + s.access_token}};
    return r;
  }

  static test::LocalBackendFixture* server_;
  test::TempDir dir_;
};

test::LocalBackendFixture* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, StreamsAFileBodyAndCutsLongReplies) {
  const Sesion s = server_->create_confirmed_user("h@example.com", "clave-segura-1");
  const std::string bytes(200'000, 'q');
  test::write_file(dir_.file("body.bin"), bytes);
  const std::string id = nuevo_uuid_v4();

  HttpClientOptions options;
  options.max_response_bytes = 1000;
  HttpClient client(options);
  HttpRequest up = object_request("POST", id, s);
  up.headers.emplace_back("Content-Type", "application/octet-stream");
  up.body_file = dir_.file("body.bin");
  const HttpResponse stored = client.perform(up);
  ASSERT_TRUE(stored.transport_ok()) << stored.error.message;
  EXPECT_EQ(stored.status, 200);
  EXPECT_FALSE(stored.body_truncated);

  // The same handle again, for a reply longer than the client keeps.
  const HttpResponse got = client.perform(object_request("GET", id, s));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes.substr(0, 1000));
  EXPECT_TRUE(got.body_truncated);

  const HttpResponse removed = client.perform(object_request("DELETE", id, s));
  EXPECT_EQ(removed.status, 200);
  EXPECT_FALSE((*server_)->object_bytes("archivos-cifrados", id).has_value());

  const auto requests = (*server_)->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[2].method, "DELETE");
}

TEST_F(HttpClientTest, TransportFailuresAreValuesAndTheClientStaysUsable) {
  HttpClient client;
  HttpRequest bad;
  bad.url = server_->url() + "/storage/v1/object/archivos-cifrados/x";
  bad.method = "POST";
  bad.body_file = dir_.file("missing.bin");
  const HttpResponse missing = client.perform(bad);
  EXPECT_EQ(missing.error.code, -1);
  EXPECT_THAT(missing.error.message, HasSubstr("No se pudo abrir el archivo"));
  EXPECT_EQ(missing.status, 0);

  HttpRequest other_scheme;
  other_scheme.url = "file:///etc/hostname";
  const HttpResponse refused = client.perform(other_scheme);
  EXPECT_TRUE(refused.error);  // only http and https are spoken
  EXPECT_TRUE(refused.body.empty());

  HttpRequest health;
  health.url = server_->url() + "/auth/v1/health";
  health.headers = {{"apikey", server_->key()}};
  const HttpResponse ok = client.perform(health);
  EXPECT_TRUE(ok.transport_ok()) << ok.error.message;
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ((*server_)->requests().size(), 1u);
}

}  // namespace
}  // namespace velquin
