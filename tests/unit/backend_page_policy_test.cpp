// The receiving page's content policy header from the local backend: every file of the page
// carries it, its connections reach only this backend, and a Host header that is not a plain
// host name cannot write into it.

#include "local_backend_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace velquin {
namespace {

using test::LocalBackendFixture;

std::string connect_src(const std::string& policy) {
  const auto at = policy.find("connect-src ");
  if (at == std::string::npos) return {};
  const auto end = policy.find(';', at);
  return policy.substr(at + 12, end == std::string::npos ? end : end - at - 12);
}

TEST(BackendPagePolicy, EveryFileCarriesAPolicyNarrowedToThisBackend) {
  LocalBackendFixture b;
  auto c = b.client();
  for (const char* path : {"/recibir/", "/recibir/app.js", "/recibir/config.js",
                           "/recibir/estilos.css", "/recibir/no-existe.js"}) {
    auto r = c->Get(path);
    ASSERT_TRUE(r) << path;
    const std::string policy = r->get_header_value("Content-Security-Policy");
    EXPECT_EQ(connect_src(policy), b.url()) << path;
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << path;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << path;
  }
}

TEST(BackendPagePolicy, AnOddHostHeaderFallsBackToTheSameOrigin) {
  LocalBackendFixture b;
  auto c = b.client();
  for (const char* host : {"127.0.0.1:1; script-src *", "a b", "x'y", "\"q\""}) {
    auto r = c->Get("/recibir/", {{"Host", host}});
    ASSERT_TRUE(r) << host;
    const std::string policy = r->get_header_value("Content-Security-Policy");
    EXPECT_EQ(connect_src(policy), "'self'") << host;
    EXPECT_EQ(policy.find("script-src *"), std::string::npos) << host;
  }
}

}  // namespace
}  // namespace velquin
