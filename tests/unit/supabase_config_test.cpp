// Settings and address checks of the backend service; no request is made here.

#include <gtest/gtest.h>

#include <cctype>

#include "env_guard.h"
#include "services/http_client.h"
#include "services/supabase_service.h"
#include "test_util.h"

namespace velquin {
namespace {

// Tests compare the whole message with this text, so any change to the service's wording must be
// made here as well.
const std::string kSinCredenciales = "Error: Credenciales no configuradas.";

// Each test runs inside a fresh temporary directory that is also the working directory, so the
// only .env the service can find is one the test writes. Members are built in declaration order:
// dir_ exists before cd_ enters it, and they are torn down in reverse order, so the directory
// change ends before the directory goes away.
class SupabaseSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears all three settings through the guard, so values set in the outer environment can
    // neither satisfy nor break a test.
    env_.unset("SUPABASE_URL").unset("SUPABASE_KEY").unset("SUPABASE_CA_FILE");
  }
  // Construction's failure text, or "" when it succeeded.
  static std::string construction_error() {
    // The service is built and dropped at once. Only ConfigError is caught, so any other exception
    // escapes and fails the test.
    try {
      SupabaseService service;
      return "";
    } catch (const ConfigError& e) {
      return e.what();
    }
  }
  test::TempDir dir_;
  test::ScopedChdir cd_{dir_.path()};
  test::EnvGuard env_;
};

// Each step supplies one more setting. The same message comes back while either setting is
// missing, and a variable set to the empty string counts as missing.
TEST_F(SupabaseSettings, MissingOrEmptySettingFailsConstruction) {
  EXPECT_EQ(construction_error(), kSinCredenciales);
  env_.set("SUPABASE_URL", "http://127.0.0.1:9");
  EXPECT_EQ(construction_error(), kSinCredenciales);
  env_.set("SUPABASE_KEY", "");
  EXPECT_EQ(construction_error(), kSinCredenciales);
  env_.set("SUPABASE_KEY", "k").set("SUPABASE_URL", "");
  EXPECT_EQ(construction_error(), kSinCredenciales);
}

TEST_F(SupabaseSettings, WithoutDotenvTheEnvironmentIsEnough) {
  env_.set("SUPABASE_URL", "http://127.0.0.1:9/").set("SUPABASE_KEY", "k");
  SupabaseService service;
  EXPECT_EQ(service.url_base(), "http://127.0.0.1:9");
}

// The .env reader must skip the comment line and strip the double quotes around the URL value.
TEST_F(SupabaseSettings, SettingsOnlyInDotenvAreFound) {
  test::write_file(".env",
                   "# local backend\nSUPABASE_URL=\"http://localhost:9\"\nSUPABASE_KEY=k\n");
  SupabaseService service;
  EXPECT_EQ(service.url_base(), "http://localhost:9");
}

// Both sources give a URL and the environment's port 2 wins over the file's port 1. The key comes
// only from .env, so the two sources are merged per setting.
TEST_F(SupabaseSettings, EnvironmentWinsOverDotenv) {
  test::write_file(".env", "SUPABASE_URL=http://localhost:1\nSUPABASE_KEY=k\n");
  env_.set("SUPABASE_URL", "http://127.0.0.1:2");
  SupabaseService service;
  EXPECT_EQ(service.url_base(), "http://127.0.0.1:2");
}

// The path names a file that does not exist. Construction must fail, and its message must name the
// setting.
TEST_F(SupabaseSettings, UnreadableCaFileFailsConstruction) {
  env_.set("SUPABASE_URL", "https://127.0.0.1:9").set("SUPABASE_KEY", "k");
  env_.set("SUPABASE_CA_FILE", dir_.file("missing.pem"));
  EXPECT_NE(construction_error().find("SUPABASE_CA_FILE"), std::string::npos);
}

// A CR LF inside the key would put an extra header line into every request, so construction
// refuses it and names the setting.
TEST_F(SupabaseSettings, KeyWithLineBreakIsRefused) {
  env_.set("SUPABASE_URL", "http://127.0.0.1:9").set("SUPABASE_KEY", "k\r\nX-Evil: 1");
  EXPECT_NE(construction_error().find("SUPABASE_KEY"), std::string::npos);
}

// One row of the URL table below.
struct AddressCase {
  const char* url;
  // "" accepted; otherwise a piece of the construction error
  const char* error;
  // The expected url_base() after normalisation. It is only read when error is "".
  const char* base;
};

class SupabaseAddress : public ::testing::TestWithParam<AddressCase> {};

// Builds the settings directly instead of reading the environment or .env, so only the URL varies
// between cases.
TEST_P(SupabaseAddress, AcceptsOnlyAbsoluteHttpsOrLoopbackHttp) {
  const auto& c = GetParam();
  // The settings are the URL, the key "k", an empty third field and default HTTP client options.
  AjustesSupabase ajustes{c.url, "k", "", {}};
  if (std::string(c.error).empty()) {
    SupabaseService service(ajustes);
    EXPECT_EQ(service.url_base(), c.base);
  } else {
    try {
      SupabaseService service(ajustes);
      ADD_FAILURE() << "accepted " << c.url;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// Accepted: https to any host, and plain http only to loopback (127.x.x.x, localhost, [::1]).
// Scheme and host are lowercased, the path is kept and a trailing slash is dropped. Refused:
// look-alike hosts, the IPv4-mapped form of a private address, and addresses carrying credentials,
// a query, a fragment or a space.
INSTANTIATE_TEST_SUITE_P(
    Urls, SupabaseAddress,
    ::testing::Values(
        AddressCase{"https://abc.supabase.co", "", "https://abc.supabase.co"},
        AddressCase{"https://abc.supabase.co/", "", "https://abc.supabase.co"},
        AddressCase{"HTTPS://Example.com:8443/base/", "", "https://example.com:8443/base"},
        AddressCase{"http://127.0.0.1:54321", "", "http://127.0.0.1:54321"},
        AddressCase{"http://127.9.8.7", "", "http://127.9.8.7"},
        AddressCase{"http://localhost:5", "", "http://localhost:5"},
        AddressCase{"http://[::1]:5/", "", "http://[::1]:5"},
        // plain http to anything that is not this machine
        AddressCase{"http://abc.supabase.co", "http://", ""},
        AddressCase{"http://10.0.0.1:80", "http://", ""},
        AddressCase{"http://127.0.0.1.example.com", "http://", ""},
        AddressCase{"http://localhost.example.com", "http://", ""},
        AddressCase{"http://[::ffff:10.0.0.1]", "http://", ""},
        // not an absolute http(s) address
        AddressCase{"abc.supabase.co", "no es una dirección válida", ""},
        AddressCase{"/relative/path", "no es una dirección válida", ""},
        AddressCase{"ftp://127.0.0.1", "no es una dirección válida", ""},
        AddressCase{"file:///etc/passwd", "no es una dirección válida", ""},
        AddressCase{"https://", "no es una dirección válida", ""},
        AddressCase{"https://user:pw@abc.supabase.co", "no es una dirección válida", ""},
        AddressCase{"https://abc.supabase.co/?x=1", "no es una dirección válida", ""},
        AddressCase{"https://abc.supabase.co/#frag", "no es una dirección válida", ""},
        AddressCase{"https://abc supabase.co", "no es una dirección válida", ""}),
    [](const auto& info) {
      std::string name = std::to_string(info.index) + "_";
      for (const char c : std::string(info.param.url))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace velquin
