// The local backend's object storage: standard uploads, downloads, removal and the resumable
// (TUS) endpoints, over real HTTP.

#include "base/base64.h"
#include "local_backend_fixture.h"
#include "random_bytes.h"
#include "service_names.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace velquin {
namespace {

using json = nlohmann::json;
using test::kBucket;
using test::LocalBackendFixture;
using test::random_bytes;

// kChunk is 6 × 1024 × 1024 = 6 291 456 bytes, the amount each resumable PATCH sends.
constexpr const char* kId = "5f0c3a52-8d1e-4c59-9a61-0b2f4e7d9c11";
constexpr std::size_t kChunk = 6 * 1024 * 1024;

// What the official JS client sends for upload(path, bytes) with the default options.
httplib::Headers upload_headers(const LocalBackendFixture& b, const std::string& bearer,
                                const char* upsert = "false") {
  // Upsert is sent as the string "false" unless the caller passes another value. The server
  // receives exactly the text given here.
  return {{"apikey", b.key()},
          {"Authorization", "Bearer " + bearer},
          {"x-upsert", upsert},
          {"cache-control", "max-age=3600"},
          {"X-Client-Info", "supabase-js/2.109.0; runtime=node"}};
}

// The text/plain content type sent here is what the stored object and later downloads report.
httplib::Result upload(LocalBackendFixture& b, const std::string& bearer, const std::string& name,
                       const std::string& bytes, const char* upsert = "false") {
  return b.client()->Post("/storage/v1/object/" + std::string(kBucket) + "/" + name,
                          upload_headers(b, bearer, upsert), bytes, "text/plain;charset=UTF-8");
}

// Parses without throwing, so a body that is not JSON yields a discarded value. The caller must
// already have checked that a reply arrived, since r is dereferenced.
json body_of(const httplib::Result& r) { return json::parse(r->body, nullptr, false); }

// Storage answers every error below 500 with HTTP 400 and every other with 500, putting the real
// code as a string in statusCode. For example, 409 gives HTTP 400 with "409", and 500 gives HTTP
// 500 with "500". The ASSERT only returns from this helper.
void expect_storage_error(const httplib::Result& r, int status_code, const char* code) {
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, status_code >= 500 ? 500 : 400);
  const json e = body_of(r);
  EXPECT_EQ(e["statusCode"], std::to_string(status_code));
  EXPECT_EQ(e["code"], code);
  EXPECT_TRUE(e["error"].is_string());
  EXPECT_TRUE(e["message"].is_string());
}

// Counts the top-level entries without recursing. directory_iterator throws if the directory does
// not exist.
std::size_t files_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

class BackendStorage : public ::testing::Test {
 protected:
  LocalBackendFixture b;
  Sesion ana = b.create_confirmed_user("ana@example.com", "secreto123");
};

// 70 000 random bytes go up as the JS client would send them. The answer's Key is bucket/name and
// its Id is 36 characters long. The stored record keeps the size, the content type and ana as
// owner; she is users()[0], being the only user.
TEST_F(BackendStorage, UploadAsTheJsClientSendsIt) {
  const std::string bytes = random_bytes(70000);
  auto r = upload(b, ana.access_token, kId, bytes);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_of(r)["Key"], std::string(kBucket) + "/" + kId);
  EXPECT_EQ(body_of(r)["Id"].get<std::string>().size(), 36u);

  const auto objects = b->objects(kBucket);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].name, kId);
  EXPECT_EQ(objects[0].size, 70000);
  EXPECT_EQ(objects[0].content_type, "text/plain;charset=UTF-8");
  EXPECT_EQ(objects[0].owner, b->users()[0].id);
  EXPECT_EQ(b->object_bytes(kBucket, kId), bytes);

  // Upload bodies are not kept in the request log; headers are.
  const auto seen = b->requests().back();
  EXPECT_EQ(seen.path, std::string("/storage/v1/object/") + kBucket + "/" + kId);
  EXPECT_EQ(seen.header("x-upsert"), "false");
  EXPECT_TRUE(seen.body.empty());
  EXPECT_EQ(files_in(b.data_dir() / "tmp"), 0u);

  // The owner reads it back, by either path.
  for (const std::string prefix : {"/storage/v1/object/", "/storage/v1/object/authenticated/"}) {
    auto d =
        b.client()->Get(prefix + kBucket + "/" + kId,
                        {{"apikey", b.key()}, {"Authorization", "Bearer " + ana.access_token}});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, 200);
    EXPECT_EQ(d->body, bytes);
    EXPECT_EQ(d->get_header_value("Content-Type"), "text/plain;charset=UTF-8");
  }
}

// A second upload to a taken name is refused with 409 and leaves the first bytes. The value
// "False" with a capital letter is refused just like "false". Only the "true" upload replaces the
// object, still as a single object.
TEST_F(BackendStorage, ExistingNameIsRefusedUnlessUpsertIsAsked) {
  ASSERT_EQ(upload(b, ana.access_token, kId, "first")->status, 200);
  expect_storage_error(upload(b, ana.access_token, kId, "second"), 409, "KeyAlreadyExists");
  expect_storage_error(upload(b, ana.access_token, kId, "second", "False"), 409,
                       "KeyAlreadyExists");
  EXPECT_EQ(b->object_bytes(kBucket, kId), "first");

  auto replaced = upload(b, ana.access_token, kId, "second", "true");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->status, 200);
  EXPECT_EQ(b->object_bytes(kBucket, kId), "second");
  EXPECT_EQ(b->objects(kBucket).size(), 1u);
  // The replaced bytes do not linger on disk.
  EXPECT_EQ(files_in(b.data_dir() / "objects"), 1u);

  // Someone else may not overwrite it even with upsert.
  const Sesion bea = b.create_confirmed_user("bea@example.com", "secreto123");
  // Another signed-in user cannot take over ana's object, even with upsert; the answer is 403 and
  // not 409.
  expect_storage_error(upload(b, bea.access_token, kId, "third", "true"), 403, "AccessDenied");
}

TEST_F(BackendStorage, WritesNeedASignedInUser) {
  std::string tampered = ana.access_token;
  // Changes the second-to-last character, inside the signature, choosing 'y' when it was already
  // 'x' so the token always differs from the original.
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'x' ? 'y' : 'x';
  struct Case {
    const char* what;
    std::optional<std::string> bearer;
    const char* message;
  };
  // Each way of lacking a valid user is refused with 403 AccessDenied, and its own message tells
  // which check failed. The key alone is turned away by the row rule, not by token parsing.
  const std::vector<Case> cases = {
      {"project key only (anon)", b.key(), "new row violates row-level security policy"},
      {"no Authorization", std::nullopt, "Invalid Compact JWS"},
      {"altered token", tampered, "signature verification failed"},
      {"expired token", b->mint_access_token(b->users()[0].id, -5),
       "\"exp\" claim timestamp check failed"},
      {"garbage", std::string("abc"), "Invalid Compact JWS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Headers h{{"apikey", b.key()}};
    if (c.bearer) h.emplace("Authorization", "Bearer " + *c.bearer);
    auto r = b.client()->Post(std::string("/storage/v1/object/") + kBucket + "/" + kId, h, "bytes",
                              "application/octet-stream");
    expect_storage_error(r, 403, "AccessDenied");
    EXPECT_EQ(body_of(r)["message"], c.message);
  }
  // None of the refused writes left an object behind.
  EXPECT_TRUE(b->objects(kBucket).empty());

  auto missing_bucket =
      b.client()->Post("/storage/v1/object/no-such-bucket/x", upload_headers(b, ana.access_token),
                       "bytes", "application/octet-stream");
  // Even with a valid user, an unknown bucket answers 404 NoSuchBucket.
  expect_storage_error(missing_bucket, 404, "NoSuchBucket");
}

TEST_F(BackendStorage, DownloadAndRemovalAreTheOwnersOnly) {
  ASSERT_EQ(upload(b, ana.access_token, kId, "secret bytes")->status, 200);
  const Sesion bea = b.create_confirmed_user("bea@example.com", "secreto123");
  const std::string path = std::string("/storage/v1/object/") + kBucket + "/" + kId;
  auto as = [&](const std::string& token) {
    return httplib::Headers{{"apikey", b.key()}, {"Authorization", "Bearer " + token}};
  };
  // Another user and the bare key both get NoSuchKey, the same answer as a name that does not
  // exist, so a stranger learns nothing about what is stored.
  expect_storage_error(b.client()->Get(path, as(bea.access_token)), 404, "NoSuchKey");
  expect_storage_error(b.client()->Get(path, as(b.key())), 404, "NoSuchKey");
  expect_storage_error(b.client()->Get(std::string("/storage/v1/object/") + kBucket + "/other",
                                       as(ana.access_token)),
                       404, "NoSuchKey");

  // A stranger's delete is also answered NoSuchKey and removes nothing. Only the owner's delete
  // succeeds.
  expect_storage_error(b.client()->Delete(path, as(bea.access_token)), 404, "NoSuchKey");
  auto del = b.client()->Delete(path, as(ana.access_token));
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 200);
  EXPECT_TRUE(b->objects(kBucket).empty());

  // The JS client's remove([...]) form.
  ASSERT_EQ(upload(b, ana.access_token, kId, "again")->status, 200);
  // The bulk form is a DELETE on the bucket with a list of prefixes. The reply lists only what was
  // removed: one entry for kId, while "not-there" is silently left out.
  auto bulk = b.client()->Delete(std::string("/storage/v1/object/") + kBucket, as(ana.access_token),
                                 json{{"prefixes", {kId, "not-there"}}}.dump(), "application/json");
  ASSERT_TRUE(bulk);
  EXPECT_EQ(bulk->status, 200);
  ASSERT_EQ(body_of(bulk).size(), 1u);
  EXPECT_EQ(body_of(bulk)[0]["name"], kId);
  EXPECT_TRUE(b->objects(kBucket).empty());
  EXPECT_EQ(files_in(b.data_dir() / "objects"), 0u);
}

// fail_next_uploads(2, status) makes exactly the next two uploads fail with that status and the
// matching code, and nothing is stored. Each loop pass uses up both failures, and the final 200
// shows the counter is spent.
TEST_F(BackendStorage, InjectedUploadFailures) {
  struct Case {
    int status;
    const char* code;
  };
  for (const Case c :
       {Case{409, "KeyAlreadyExists"}, Case{413, "EntityTooLarge"}, Case{500, "InternalError"}}) {
    SCOPED_TRACE(c.status);
    b->fail_next_uploads(2, c.status);
    expect_storage_error(upload(b, ana.access_token, kId, "x"), c.status, c.code);
    expect_storage_error(upload(b, ana.access_token, kId, "x"), c.status, c.code);
    EXPECT_TRUE(b->objects(kBucket).empty());
  }
  EXPECT_EQ(upload(b, ana.access_token, kId, "x")->status, 200);
}

TEST_F(BackendStorage, DroppedConnectionStoresNothing) {
  // The next upload's connection is cut after 100 000 bytes of a 1 MiB body. No reply arrives, and
  // neither an object nor a temporary file is left.
  b->drop_next_upload_after(100000);
  auto r = upload(b, ana.access_token, kId, random_bytes(1 << 20));
  EXPECT_FALSE(r) << "the reply should never arrive";
  EXPECT_TRUE(b->objects(kBucket).empty());
  EXPECT_EQ(files_in(b.data_dir() / "tmp"), 0u);
  // The fault is spent: the next upload goes through.
  auto again = upload(b, ana.access_token, kId, "after");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

// With a 1000-byte limit, 1001 bytes are refused with 413 and exactly 1000 are accepted, so the
// limit itself is allowed.
TEST(BackendStorageLimits, BodyOverTheBucketLimitIsRefused) {
  LocalBackendFixture b(LocalBackendFixture::Config{.file_size_limit = 1000});
  const Sesion s = b.create_confirmed_user("ana@example.com", "secreto123");
  expect_storage_error(upload(b, s.access_token, kId, std::string(1001, 'x')), 413,
                       "EntityTooLarge");
  // Also when the size is not announced up front (chunked body).
  auto chunked = b.client()->Post(
      std::string("/storage/v1/object/") + kBucket + "/" + kId, upload_headers(b, s.access_token),
      [](size_t offset, httplib::DataSink& sink) {
        if (offset < 3000) {
          const std::string part(500, 'y');
          sink.write(part.data(), part.size());
        } else {
          sink.done();
        }
        return true;
      },
      "application/octet-stream");
  expect_storage_error(chunked, 413, "EntityTooLarge");
  EXPECT_EQ(upload(b, s.access_token, kId, std::string(1000, 'x'))->status, 200);
}

// ------------------------------------------------------------------------------ resumable

class BackendResumable : public BackendStorage {
 protected:
  httplib::Headers tus(const std::string& token) const {
    // Every resumable request carries the protocol version header. Leaving it out is answered 412,
    // as checked further down.
    return {{"apikey", b.key()}, {"Authorization", "Bearer " + token}, {"Tus-Resumable", "1.0.0"}};
  }

  static std::string metadata(const std::string& bucket, const std::string& name) {
    // Upload-Metadata is a comma-separated list of "key base64(value)" pairs. The bucket and
    // object name come only from here, not from the URL.
    return "bucketName " + base64_encode(bucket) + ",objectName " + base64_encode(name) +
           ",contentType " + base64_encode("application/octet-stream") + ",cacheControl " +
           base64_encode("3600");
  }

  // The body is empty and the length is announced up front. A 201 answer carries the upload's
  // Location.
  httplib::Result create(std::int64_t length, const std::string& token,
                         const std::string& name = kId) {
    auto h = tus(token);
    h.emplace("Upload-Length", std::to_string(length));
    h.emplace("Upload-Metadata", metadata(kBucket, name));
    return b.client()->Post("/storage/v1/upload/resumable", h, "", "");
  }

  // The path part of the Location header.
  std::string location_path(const httplib::Result& r) const {
    // Location is an absolute URL under the backend's address. Stripping that prefix leaves the
    // path for the fixture's client.
    const std::string loc = r->get_header_value("Location");
    EXPECT_EQ(loc.rfind(b.url() + "/storage/v1/upload/resumable/", 0), 0u) << loc;
    return loc.substr(b.url().size());
  }

  // The PATCH body must use the offset+octet-stream content type and carry Upload-Offset. Without
  // either it is refused with 403, as checked further down.
  httplib::Result patch(const std::string& path, std::int64_t offset, const std::string& chunk,
                        const std::string& token) {
    auto h = tus(token);
    h.emplace("Upload-Offset", std::to_string(offset));
    return b.client()->Patch(path, h, chunk, "application/offset+octet-stream");
  }

  // Returns -1 when there is no reply. A reply without Upload-Offset makes stoll throw. HEAD must
  // also forbid caching, so a resuming client never reads a stale offset.
  std::int64_t head_offset(const std::string& path) {
    auto r = b.client()->Head(path, tus(ana.access_token));
    EXPECT_TRUE(r);
    if (!r) return -1;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    return std::stoll(r->get_header_value("Upload-Offset"));
  }
};

TEST_F(BackendResumable, UploadInSixMebibyteChunks) {
  // 2 × 6 291 456 + 12 345 = 12 595 257 bytes, which go up as two full chunks and a last one of 12
  // 345. Tus-Complete is "1" only on the reply that reaches the full length. The object exists
  // only after that reply.
  const std::string bytes = random_bytes(2 * kChunk + 12345);
  auto c = create(static_cast<std::int64_t>(bytes.size()), ana.access_token);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->status, 201) << c->body;
  EXPECT_FALSE(c->get_header_value("Upload-Expires").empty());
  const std::string path = location_path(c);
  EXPECT_EQ(head_offset(path), 0);

  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::string chunk = bytes.substr(offset, kChunk);
    auto p = patch(path, static_cast<std::int64_t>(offset), chunk, ana.access_token);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->status, 204) << p->body;
    offset += chunk.size();
    EXPECT_EQ(p->get_header_value("Upload-Offset"), std::to_string(offset));
    EXPECT_EQ(p->get_header_value("Tus-Complete") == "1", offset == bytes.size());
    if (offset < bytes.size()) {
      EXPECT_TRUE(b->objects(kBucket).empty());
    }
  }
  EXPECT_EQ(b->object_bytes(kBucket, kId), bytes);
  EXPECT_EQ(b->objects(kBucket)[0].content_type, "application/octet-stream");
  // A finished upload still tells its owner that everything arrived (a client whose last reply
  // was lost learns it so), and takes nothing more.
  EXPECT_EQ(head_offset(path), static_cast<std::int64_t>(bytes.size()));
  // A PATCH at the final offset of a finished upload is answered 404. The uploads directory is
  // empty again by then.
  auto more = patch(path, static_cast<std::int64_t>(bytes.size()), "x", ana.access_token);
  ASSERT_TRUE(more);
  EXPECT_EQ(more->status, 404);
  EXPECT_EQ(files_in(b.data_dir() / "uploads"), 0u);
}

TEST_F(BackendResumable, ResumesAfterADroppedConnection) {
  const std::string bytes = random_bytes(kChunk + kChunk / 2, 11);
  auto c = create(static_cast<std::int64_t>(bytes.size()), ana.access_token);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->status, 201);
  const std::string path = location_path(c);

  // The first chunk lands whole. The drop then applies to the next upload request, which is the
  // second PATCH.
  ASSERT_EQ(patch(path, 0, bytes.substr(0, kChunk), ana.access_token)->status, 204);
  // The cut comes at 1 048 576 + 123 = 1 048 699 bytes into that PATCH.
  const std::int64_t cut = 1024 * 1024 + 123;
  b->drop_next_upload_after(cut);
  auto broken = patch(path, kChunk, bytes.substr(kChunk), ana.access_token);
  EXPECT_FALSE(broken) << "the connection should have been dropped";

  // The bytes that arrived before the break are kept; the client goes on from there.
  const std::int64_t offset = head_offset(path);
  // 6 291 456 + 1 048 699 = 7 340 155 bytes are kept, so the last PATCH sends the remaining 9 437
  // 184 − 7 340 155 = 2 097 029 bytes.
  EXPECT_EQ(offset, static_cast<std::int64_t>(kChunk) + cut);
  auto rest = patch(path, offset, bytes.substr(static_cast<std::size_t>(offset)), ana.access_token);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 204);
  EXPECT_EQ(rest->get_header_value("Tus-Complete"), "1");
  EXPECT_EQ(b->object_bytes(kBucket, kId), bytes);
}

// Creation may carry data: the POST holds the first 5 of 10 bytes, and both the reply and HEAD
// report offset 5. After DELETE the upload is gone, so a PATCH gets 404 and no object appears.
TEST_F(BackendResumable, CreationWithDataAndDeletion) {
  auto h = tus(ana.access_token);
  h.emplace("Upload-Length", "10");
  h.emplace("Upload-Metadata", metadata(kBucket, kId));
  auto c = b.client()->Post("/storage/v1/upload/resumable", h, "01234",
                            "application/offset+octet-stream");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->status, 201);
  EXPECT_EQ(c->get_header_value("Upload-Offset"), "5");
  const std::string path = location_path(c);
  EXPECT_EQ(head_offset(path), 5);

  auto del = b.client()->Delete(path, tus(ana.access_token));
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 204);
  auto gone = patch(path, 5, "56789", ana.access_token);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  EXPECT_TRUE(b->objects(kBucket).empty());
}

// Refusals on the resumable endpoints keep their real HTTP status and a plain-text body. They do
// not use the JSON error with HTTP 400 that storage's object routes send.
TEST_F(BackendResumable, RefusalsCarryTheRealStatusAndPlainText) {
  ASSERT_EQ(upload(b, ana.access_token, "taken", "x")->status, 200);
  struct Case {
    const char* what;
    httplib::Result r;
    int status;
    const char* text;
  };
  auto no_length = [&] {
    auto h = tus(ana.access_token);
    h.emplace("Upload-Metadata", metadata(kBucket, kId));
    return b.client()->Post("/storage/v1/upload/resumable", h, "", "");
  };
  auto other_bucket = [&] {
    auto h = tus(ana.access_token);
    h.emplace("Upload-Length", "5");
    h.emplace("Upload-Metadata", metadata("nope", kId));
    return b.client()->Post("/storage/v1/upload/resumable", h, "", "");
  };
  std::vector<Case> cases;
  cases.push_back({"anon", create(5, b.key()), 403, "new row violates row-level security policy"});
  // "taken" was uploaded above, so creating an upload for that name is refused with 409 before any
  // bytes are sent.
  cases.push_back({"existing object", create(5, ana.access_token, "taken"), 409,
                   "The resource already exists"});
  cases.push_back(
      {"no length", no_length(), 400, "Upload-Length or Upload-Defer-Length header required"});
  cases.push_back({"no bucket", other_bucket(), 404, "Bucket not found"});
  cases.push_back(
      {"over the limit", create(1073741853, ana.access_token), 413, "Maximum size exceeded"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.r);
    EXPECT_EQ(c.r->status, c.status);
    EXPECT_EQ(c.r->body, c.text);
  }

  // Every PATCH case below targets this 10-byte upload and is refused. The HEAD check afterwards
  // confirms that none of them moved the offset from 0.
  auto made = create(10, ana.access_token);
  ASSERT_EQ(made->status, 201);
  const std::string path = location_path(made);
  auto wrong_type = [&] {
    auto h = tus(ana.access_token);
    h.emplace("Upload-Offset", "0");
    return b.client()->Patch(path, h, "01234", "application/octet-stream");
  };
  auto no_offset = [&] {
    return b.client()->Patch(path, tus(ana.access_token), "01234",
                             "application/offset+octet-stream");
  };
  const Sesion bea = b.create_confirmed_user("bea@example.com", "secreto123");
  std::vector<Case> patches;
  // Offset 3 does not match the server's 0, so the answer is 409. Eleven bytes at offset 0 would
  // pass the announced length of 10, so the answer is 413.
  patches.push_back(
      {"wrong offset", patch(path, 3, "01234", ana.access_token), 409, "Upload-Offset conflict"});
  patches.push_back({"past the end", patch(path, 0, "0123456789A", ana.access_token), 413,
                     "upload's size exceeded"});
  patches.push_back({"wrong content type", wrong_type(), 403, "Content-Type header required"});
  patches.push_back({"no offset", no_offset(), 403, "Upload-Offset header required"});
  // Another user's token finds no such upload, the same answer as an unknown URL.
  patches.push_back({"another user's upload", patch(path, 0, "01234", bea.access_token), 404,
                     "The file for this url was not found"});
  for (auto& c : patches) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.r);
    EXPECT_EQ(c.r->status, c.status);
    EXPECT_EQ(c.r->body, c.text);
  }
  EXPECT_EQ(head_offset(path), 0);

  // Token failures come back as storage's JSON error, before the upload protocol.
  auto bad = patch(path, 0, "01234", "abc");
  expect_storage_error(bad, 403, "AccessDenied");

  // Without the protocol version header.
  auto h = tus(ana.access_token);
  // Without the version header the creation is answered 412.
  h.erase("Tus-Resumable");
  h.emplace("Upload-Length", "5");
  h.emplace("Upload-Metadata", metadata(kBucket, "v"));
  auto unversioned = b.client()->Post("/storage/v1/upload/resumable", h, "", "");
  ASSERT_TRUE(unversioned);
  EXPECT_EQ(unversioned->status, 412);

  // An injected upload failure also applies to resumable creation and returns its status directly.
  b->fail_next_uploads(1, 500);
  auto failed = create(5, ana.access_token, "w");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
}

}  // namespace
}  // namespace velquin
