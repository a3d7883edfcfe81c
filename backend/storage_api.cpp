// Object storage under /storage/v1: standard upload, download and removal, and the resumable
// (TUS 1.0.0) upload endpoints. Bodies are streamed to disk and never held in memory whole.

#include "backend_internal.h"
#include "base/base64.h"
#include "base/descriptores.h"
#include "body_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>

namespace velquin::backend {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTusVersion = "1.0.0";
constexpr std::int64_t kUploadLifetime = 24 * 3600;

ArchivoUnico open_for_write(const fs::path& path, const char* mode) {
  ArchivoUnico f(std::fopen(path.c_str(), mode));
  if (f) std::setvbuf(f.get(), nullptr, _IOFBF, 256 * 1024);
  return f;
}

std::optional<std::int64_t> parse_size(const std::string& text) {
  std::int64_t v = 0;
  if (text.empty()) return std::nullopt;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size() || v < 0) return std::nullopt;
  return v;
}

bool valid_object_name(const std::string& name) {
  // Letters, digits, _ and /!-.*'() &$@=;:+,? only; checked by hand, not by a regex engine.
  static const std::string kExtra = "_/!-.*'() &$@=;:+,?";
  if (name.empty() || name.size() > 1024) return false;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kExtra.find(c) == std::string::npos) return false;
  }
  return name.find("..") == std::string::npos && name.front() != '/';
}

// What a Range header asks of an object of `size` bytes. Only one range of the form
// bytes=FIRST-[LAST] or bytes=-SUFFIX is answered; several ranges mean the whole object (the
// library itself refuses a header it cannot parse with 416).
struct ByteRange {
  enum class Kind { whole, partial, unsatisfiable };
  Kind kind = Kind::whole;
  std::int64_t first = 0;
  std::int64_t last = 0;  // inclusive
};

ByteRange read_range(const std::string& header, std::int64_t size) {
  ByteRange r;
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() > 200 || header.compare(0, kUnit.size(), kUnit) != 0) return r;
  std::string wanted = header.substr(kUnit.size());
  while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
  while (!wanted.empty() && wanted.front() == ' ') wanted.erase(0, 1);
  const auto dash = wanted.find('-');
  if (dash == std::string::npos || wanted.find(',') != std::string::npos) return r;
  const std::string a = wanted.substr(0, dash);
  const std::string b = wanted.substr(dash + 1);
  if (a.empty()) {
    // The last SUFFIX bytes.
    const auto suffix = parse_size(b);
    if (!suffix) return r;
    if (*suffix == 0 || size == 0) {
      r.kind = ByteRange::Kind::unsatisfiable;
      return r;
    }
    r.kind = ByteRange::Kind::partial;
    r.first = size - std::min(*suffix, size);
    r.last = size - 1;
    return r;
  }
  const auto first = parse_size(a);
  const auto last = b.empty() ? std::optional<std::int64_t>(size - 1) : parse_size(b);
  if (!first || !last || (!b.empty() && *last < *first)) return r;
  if (*first >= size) {
    r.kind = ByteRange::Kind::unsatisfiable;
    return r;
  }
  r.kind = ByteRange::Kind::partial;
  r.first = *first;
  r.last = std::min(*last, size - 1);
  return r;
}

// The reader used when a request came without a body.
httplib::ContentReader empty_reader() {
  return httplib::ContentReader(
      [](httplib::ContentReceiver) { return true; },
      [](httplib::MultipartContentHeader, httplib::ContentReceiver) { return true; });
}

void tus_reply(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("Tus-Resumable", kTusVersion);
  if (!text.empty()) res.set_content(text, "text/plain; charset=utf-8");
}

// Answers a caller whose token storage will not take; true when it did.
bool refuse_bad_token(const Caller& c, httplib::Response& res) {
  if (c.kind == Caller::Kind::missing) {
    storage_error(res, 403, "AccessDenied", "Unauthorized", "Invalid Compact JWS");
    return true;
  }
  if (c.kind == Caller::Kind::invalid) {
    std::string msg = c.check.error;
    if (c.check.malformed)
      msg = "Invalid Compact JWS";
    else if (c.check.expired)
      msg = "\"exp\" claim timestamp check failed";
    else if (c.check.error == "signature is invalid")
      msg = "signature verification failed";
    storage_error(res, 403, "AccessDenied", "Unauthorized", msg);
    return true;
  }
  return false;
}

}  // namespace

bool refuse_storage_token(const Caller& c, httplib::Response& res) {
  return refuse_bad_token(c, res);
}

namespace {

std::map<std::string, std::string> parse_tus_metadata(const std::string& header) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= header.size()) {
    const std::size_t comma = std::min(header.find(',', pos), header.size());
    std::string pair = header.substr(pos, comma - pos);
    while (!pair.empty() && pair.front() == ' ') pair.erase(pair.begin());
    if (!pair.empty()) {
      const auto space = pair.find(' ');
      const std::string key = pair.substr(0, space);
      std::string value;
      if (space != std::string::npos) {
        if (auto decoded = base64_decode(pair.substr(space + 1))) value = *decoded;
      }
      out[key] = value;
    }
    pos = comma + 1;
  }
  return out;
}

}  // namespace

void LocalBackend::Impl::add_storage_routes() {
  httplib::Server& s = *server;

  // Whether the bucket exists, and its size limit (negative: none).
  auto bucket_limit = [this](const std::string& bucket) -> std::optional<std::int64_t> {
    std::lock_guard lock(mu);
    auto st = db->prepare("SELECT file_size_limit FROM buckets WHERE id = ?1");
    st.bind(1, bucket);
    if (!st.step()) return std::nullopt;
    return st.column_is_null(0) ? -1 : st.column_int(0);
  };

  // Owner of an existing object, or nothing.
  auto object_owner = [this](const std::string& bucket,
                             const std::string& name) -> std::optional<std::string> {
    auto st = db->prepare("SELECT owner FROM objects WHERE bucket = ?1 AND name = ?2");
    st.bind(1, bucket).bind(2, name);
    if (!st.step()) return std::nullopt;
    return st.column_text(0);
  };

  // Moves a finished file into place as the object; the object's id. Caller holds the lock.
  auto store_object = [this](const fs::path& file, const std::string& bucket,
                             const std::string& name, std::int64_t size,
                             const std::string& content_type, const std::string& cache_control,
                             const std::string& owner) {
    const std::string id = nuevo_uuid_v4();
    const fs::path target = objects_dir / id;
    fs::rename(file, target);
    std::optional<std::string> old_file;
    {
      auto st = db->prepare("SELECT file FROM objects WHERE bucket = ?1 AND name = ?2");
      st.bind(1, bucket).bind(2, name);
      if (st.step()) old_file = st.column_text(0);
    }
    const std::string now = hora_iso_utc_z(ahora_utc());
    db->prepare(
          "INSERT INTO objects(bucket, name, id, file, size, content_type, cache_control, owner, "
          "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
          "ON CONFLICT(bucket, name) DO UPDATE SET id = excluded.id, file = excluded.file, "
          "size = excluded.size, content_type = excluded.content_type, "
          "cache_control = excluded.cache_control, owner = excluded.owner, "
          "updated_at = excluded.updated_at")
        .bind(1, bucket)
        .bind(2, name)
        .bind(3, id)
        .bind(4, id)
        .bind(5, size)
        .bind(6, content_type)
        .bind(7, cache_control)
        .bind(8, owner)
        .bind(9, now)
        .run();
    if (old_file) {
      std::error_code ec;
      fs::remove(objects_dir / *old_file, ec);
    }
    return id;
  };

  // ------------------------------------------------------------------ standard upload
  auto upload = [this, bucket_limit, object_owner, store_object](
                    const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader) {
    const std::string bucket = req.matches[1];
    const std::string name = req.matches[2];
    const bool upsert =
        req.method == "PUT" || minusculas(req.get_header_value("x-upsert")) == "true";
    const Caller caller = identify(req);
    if (refuse_bad_token(caller, res)) return drain(reader);
    const auto limit = bucket_limit(bucket);
    if (!limit) {
      storage_error(res, 404, "NoSuchBucket", "Bucket not found", "Bucket not found");
      return drain(reader);
    }
    if (!valid_object_name(name)) {
      storage_error(res, 400, "InvalidKey", "Invalid Input", "Invalid key: " + name);
      return drain(reader);
    }
    if (caller.kind == Caller::Kind::anon && !opt.allow_anon_writes) {
      storage_error(res, 403, "AccessDenied", "Unauthorized",
                    "new row violates row-level security policy");
      return drain(reader);
    }
    std::int64_t drop_after = -1;
    {
      std::lock_guard lock(mu);
      if (faults.fail_uploads > 0) {
        --faults.fail_uploads;
        const int status = faults.fail_upload_status;
        if (status == 409) {
          storage_error(res, 409, "KeyAlreadyExists", "Duplicate", "The resource already exists");
        } else if (status == 413) {
          storage_error(res, 413, "EntityTooLarge", "Payload too large",
                        "The object exceeded the maximum allowed size");
        } else {
          storage_error(res, 500, "InternalError", "InternalError", "Internal server error");
        }
        drain(reader);
        return;
      }
      if (const auto owner = object_owner(bucket, name)) {
        if (!upsert) {
          storage_error(res, 409, "KeyAlreadyExists", "Duplicate", "The resource already exists");
          return drain(reader);
        }
        if (*owner != caller.user_id) {
          storage_error(res, 403, "AccessDenied", "Unauthorized",
                        "new row violates row-level security policy");
          return drain(reader);
        }
      }
      drop_after = faults.drop_upload_after_bytes;
      faults.drop_upload_after_bytes = -1;
    }
    if (const auto declared = parse_size(req.get_header_value("Content-Length"));
        declared && *limit >= 0 && *declared > *limit) {
      storage_error(res, 413, "EntityTooLarge", "Payload too large",
                    "The object exceeded the maximum allowed size");
      return drain(reader);
    }

    const fs::path temp = tmp_dir / (nuevo_uuid_v4() + ".part");
    ArchivoUnico out = open_for_write(temp, "wb");
    if (!out) {
      storage_error(res, 500, "InternalError", "InternalError", "Internal server error");
      return drain(reader);
    }
    std::int64_t received = 0;
    bool too_large = false, write_failed = false, dropped = false;
    auto sink = [&](const char* data, std::size_t len) {
      if (drop_after >= 0 && received + static_cast<std::int64_t>(len) >= drop_after) {
        out.reset();
        std::error_code ec;
        fs::remove(temp, ec);
        dropped = true;
        drop_connection(req);
        return false;
      }
      received += static_cast<std::int64_t>(len);
      // Past the limit, or once the disk refuses, the rest is not read: the reply says why
      // and the connection closes.
      if (*limit >= 0 && received > *limit) too_large = true;
      if (!too_large && std::fwrite(data, 1, len, out.get()) != len) write_failed = true;
      return !too_large && !write_failed;
    };

    std::string content_type = req.get_header_value("Content-Type");
    std::string cache_control = req.get_header_value("cache-control");
    bool ok = false;
    if (req.is_multipart_form_data()) {
      // A form: the part with a file name is the object; cacheControl comes as a field.
      enum class Part { none, file, cache, other } part = Part::none;
      bool seen_file = false;
      content_type.clear();
      ok = reader(
          [&](const httplib::MultipartFormData& f) {
            if (!f.filename.empty() && !seen_file) {
              part = Part::file;
              seen_file = true;
              content_type = f.content_type;
            } else if (f.name == "cacheControl") {
              part = Part::cache;
              cache_control.clear();
            } else {
              part = Part::other;
            }
            return true;
          },
          [&](const char* data, std::size_t len) {
            if (part == Part::file) return sink(data, len);
            if (part == Part::cache && cache_control.size() < 256) cache_control.append(data, len);
            return true;
          });
      if (cache_control.find_first_not_of("0123456789") == std::string::npos &&
          !cache_control.empty()) {
        cache_control = "max-age=" + cache_control;
      }
    } else {
      // Straight from the socket into the file when nothing needs to see the bytes.
      std::optional<BodyEnd> end;
      std::int64_t stored = 0;
      if (drop_after < 0) {
        end = splice_body(req, reader, upload_socket(req), fileno(out.get()), 0, stored,
                          body_limits());
      }
      if (end) {
        received = stored;
        write_failed = *end == BodyEnd::refused;
      } else {
        end = receive_body(req, reader, upload_socket(req), sink, body_limits());
      }
      ok = *end == BodyEnd::complete;
      if (*end == BodyEnd::broken) drop_connection(req);
    }
    if (dropped) return;
    if (out && std::fflush(out.get()) != 0) write_failed = true;
    out.reset();
    auto discard = [&] {
      std::error_code ec;
      fs::remove(temp, ec);
    };
    if (too_large) {
      discard();
      storage_error(res, 413, "EntityTooLarge", "Payload too large",
                    "The object exceeded the maximum allowed size");
      close_after_reply(req);
      return;
    }
    if (write_failed) {
      discard();
      storage_error(res, 500, "InternalError", "InternalError", "Internal server error");
      close_after_reply(req);
      return;
    }
    if (!ok) return discard();
    if (content_type.empty()) content_type = "application/octet-stream";
    if (cache_control.empty()) cache_control = "no-cache";

    std::lock_guard lock(mu);
    if (const auto owner = object_owner(bucket, name)) {
      // Someone else finished first while this body was arriving.
      if (!upsert || *owner != caller.user_id) {
        discard();
        if (!upsert) {
          storage_error(res, 409, "KeyAlreadyExists", "Duplicate", "The resource already exists");
        } else {
          storage_error(res, 403, "AccessDenied", "Unauthorized",
                        "new row violates row-level security policy");
        }
        return;
      }
    }
    const std::string id =
        store_object(temp, bucket, name, received, content_type, cache_control, caller.user_id);
    set_json(res, 200, ojson{{"Id", id}, {"Key", bucket + "/" + name}});
  };
  const std::string object_path = R"(/storage/v1/object/([^/]+)/(.+))";
  s.Post(object_path, api_upload(upload));
  s.Put(object_path, api_upload(upload));
  auto upload_empty = [upload](const httplib::Request& req, httplib::Response& res) {
    upload(req, res, empty_reader());
  };
  s.Post(object_path, api(upload_empty));
  s.Put(object_path, api(upload_empty));

  // ------------------------------------------------------------------ download
  auto download = [this](const httplib::Request& req, httplib::Response& res) {
    const std::string bucket = req.matches[1];
    const std::string name = req.matches[2];
    const Caller caller = identify(req);
    if (refuse_bad_token(caller, res)) return;
    fs::path file;
    std::int64_t size = 0;
    std::string content_type, cache_control;
    {
      std::lock_guard lock(mu);
      auto st = db->prepare(
          "SELECT file, size, content_type, cache_control, owner FROM objects "
          "WHERE bucket = ?1 AND name = ?2");
      st.bind(1, bucket).bind(2, name);
      // Objects are readable by whoever uploaded them, and by a recipient while a claim holds
      // the package open; others see nothing there.
      if (!st.step() || !may_read_locked(caller, bucket, name, st.column_text(4))) {
        storage_error(res, 404, "NoSuchKey", "not_found", "Object not found");
        return;
      }
      file = objects_dir / st.column_text(0);
      size = st.column_int(1);
      content_type = st.column_text(2);
      cache_control = st.column_text(3);
    }
    // One byte range, as storage answers it: 206 with Content-Range, 416 when it starts past
    // the end; several ranges or a header that is not one are ignored (the whole object).
    std::int64_t first = 0;
    std::int64_t length = size;
    const ByteRange range = read_range(req.get_header_value("Range"), size);
    // The library would apply the parsed ranges to the reply once more; this handler already
    // answers them. The request object is the server's own, not a constant.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_header("Accept-Ranges", "bytes");
    if (range.kind == ByteRange::Kind::unsatisfiable) {
      storage_error(res, 416, "InvalidRange", "InvalidRange",
                    "The requested range is not satisfiable");
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (!*in) {
      storage_error(res, 500, "InternalError", "InternalError", "Internal server error");
      return;
    }
    res.status = 200;
    if (range.kind == ByteRange::Kind::partial) {
      first = range.first;
      length = range.last - range.first + 1;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                          std::to_string(range.last) + "/" + std::to_string(size));
    }
    std::int64_t drop_after = -1;
    {
      std::lock_guard lock(mu);
      drop_after = faults.drop_download_after_bytes;
      if (drop_after >= 0 && --faults.drop_downloads <= 0) {
        faults.drop_download_after_bytes = -1;
        faults.drop_downloads = 1;
      }
    }
    res.set_header("Cache-Control", cache_control);
    if (length == 0) {
      // A provider of no bytes would be sent without a Content-Length.
      res.set_content("", content_type);
      return;
    }
    res.set_content_provider(
        static_cast<std::size_t>(length), content_type,
        [in, first, drop_after](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
          std::size_t n = std::min<std::size_t>(want, 256 * 1024);
          if (drop_after >= 0) {
            // The injected break: send up to the limit, then give up (the library closes the
            // connection with the body short of its announced length).
            const auto limit = static_cast<std::size_t>(drop_after);
            if (offset >= limit) return false;
            n = std::min(n, limit - offset);
          }
          std::vector<char> buf(n);
          in->seekg(static_cast<std::streamoff>(first) + static_cast<std::streamoff>(offset));
          in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
          const auto got = in->gcount();
          if (got <= 0) return false;
          return sink.write(buf.data(), static_cast<std::size_t>(got));
        });
  };
  s.Get(R"(/storage/v1/object/authenticated/([^/]+)/(.+))", api(download));
  s.Get(object_path, api(download));

  // ------------------------------------------------------------------ removal
  // Users remove their own objects; the service role (an empty `user`) removes any.
  auto remove_owned_locked = [this](const std::string& bucket, const std::string& name,
                                    const std::string& user) -> std::optional<ojson> {
    auto st = db->prepare(
        "SELECT id, file, owner, created_at, updated_at, size, content_type FROM objects "
        "WHERE bucket = ?1 AND name = ?2");
    st.bind(1, bucket).bind(2, name);
    if (!st.step() || (!user.empty() && st.column_text(2) != user)) return std::nullopt;
    if (bucket == "archivos-cifrados") remember_owner_locked(name);
    ojson info{{"bucket_id", bucket},
               {"name", name},
               {"owner", st.column_text(2)},
               {"id", st.column_text(0)},
               {"updated_at", st.column_text(4)},
               {"created_at", st.column_text(3)},
               {"metadata", {{"size", st.column_int(5)}, {"mimetype", st.column_text(6)}}}};
    const std::string file = st.column_text(1);
    db->prepare("DELETE FROM objects WHERE bucket = ?1 AND name = ?2")
        .bind(1, bucket)
        .bind(2, name)
        .run();
    std::error_code ec;
    fs::remove(objects_dir / file, ec);
    return info;
  };
  s.Delete(object_path,
           api([this, remove_owned_locked](const httplib::Request& req, httplib::Response& res) {
             const Caller caller = identify(req);
             if (refuse_bad_token(caller, res)) return;
             std::lock_guard lock(mu);
             const bool service = caller.kind == Caller::Kind::service;
             if ((caller.kind != Caller::Kind::user && !service) ||
                 !remove_owned_locked(req.matches[1], req.matches[2],
                                      service ? std::string() : caller.user_id)) {
               storage_error(res, 404, "NoSuchKey", "not_found", "Object not found");
               return;
             }
             set_json(res, 200, ojson{{"message", "Successfully deleted"}});
           }));
  s.Delete(R"(/storage/v1/object/([^/]+))",
           api([this, remove_owned_locked](const httplib::Request& req, httplib::Response& res) {
             const Caller caller = identify(req);
             if (refuse_bad_token(caller, res)) return;
             const json body = parse_client_json(req.body);
             if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array()) {
               storage_error(res, 400, "InvalidRequest", "Bad Request",
                             "body must have required property 'prefixes'");
               return;
             }
             ojson removed = ojson::array();
             std::lock_guard lock(mu);
             const bool service = caller.kind == Caller::Kind::service;
             for (const auto& p : body["prefixes"]) {
               if (!p.is_string() || (caller.kind != Caller::Kind::user && !service)) continue;
               if (auto info = remove_owned_locked(req.matches[1], p.get<std::string>(),
                                                   service ? std::string() : caller.user_id)) {
                 removed.push_back(*info);
               }
             }
             set_json(res, 200, removed);
           }));

  // ------------------------------------------------------------------ resumable (TUS)
  // Appends a PATCH (or creation) body to the upload's part file. Sets the reply; true when
  // the upload is now complete.
  struct TusUpload {
    std::string id, bucket, name, version, content_type, cache_control, owner;
    std::int64_t length = 0;
    bool upsert = false;
    std::int64_t expires_at = 0;
  };
  auto load_upload_locked = [this](const std::string& id) -> std::optional<TusUpload> {
    auto st = db->prepare(
        "SELECT bucket, name, version, length, content_type, cache_control, owner, upsert, "
        "expires_at FROM tus_uploads WHERE id = ?1");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    TusUpload u;
    u.id = id;
    u.bucket = st.column_text(0);
    u.name = st.column_text(1);
    u.version = st.column_text(2);
    u.length = st.column_int(3);
    u.content_type = st.column_text(4);
    u.cache_control = st.column_text(5);
    u.owner = st.column_text(6);
    u.upsert = st.column_int(7) != 0;
    u.expires_at = st.column_int(8);
    return u;
  };
  auto part_file = [this](const TusUpload& u) { return uploads_dir / (u.version + ".part"); };
  auto current_offset = [part_file](const TusUpload& u) -> std::int64_t {
    std::error_code ec;
    const auto n = fs::file_size(part_file(u), ec);
    return ec ? 0 : static_cast<std::int64_t>(n);
  };

  // Writes the body at the upload's end. Returns false when the reply is already set (or the
  // connection is gone); the caller owns the busy mark of the upload and releases it unless
  // `released` comes back true.
  auto append_body = [this, part_file, current_offset](const httplib::Request& req,
                                                       httplib::Response& res,
                                                       const httplib::ContentReader& reader,
                                                       const TusUpload& u, bool& released) -> bool {
    std::int64_t drop_after = -1;
    {
      std::lock_guard lock(mu);
      drop_after = faults.drop_upload_after_bytes;
      faults.drop_upload_after_bytes = -1;
    }
    const std::int64_t start = current_offset(u);
    ArchivoUnico out = open_for_write(part_file(u), "ab");
    if (!out) {
      tus_reply(res, 500, "Internal Server Error");
      drain(reader);
      return false;
    }
    std::int64_t received = 0;
    bool over = false, write_failed = false, dropped = false;
    const auto sink = [&](const char* data, std::size_t len) {
      std::size_t take = len;
      bool drop_now = false;
      if (drop_after >= 0 && received + static_cast<std::int64_t>(len) >= drop_after) {
        take = static_cast<std::size_t>(drop_after - received);
        drop_now = true;
      }
      if (start + received + static_cast<std::int64_t>(take) > u.length) {
        over = true;
        take = static_cast<std::size_t>(std::max<std::int64_t>(0, u.length - start - received));
      }
      if (!write_failed && take > 0 && std::fwrite(data, 1, take, out.get()) != take) {
        write_failed = true;
      }
      received += static_cast<std::int64_t>(take);
      if (drop_now) {
        // Everything that arrived is on disk before the break, so a HEAD that follows sees it.
        std::fflush(out.get());
        out.reset();
        {
          std::lock_guard lock(mu);
          tus_busy.erase(u.id);
        }
        released = true;
        dropped = true;
        drop_connection(req);
        return false;
      }
      return !over && !write_failed;
    };
    // Straight from the socket into the part file when the declared length fits and no fault
    // needs to see the bytes; otherwise through the sink above.
    std::optional<BodyEnd> spliced;
    const auto declared = parse_size(req.get_header_value("Content-Length"));
    if (drop_after < 0 && declared && start + *declared <= u.length) {
      const int raw = ::open(part_file(u).c_str(), O_WRONLY | O_CLOEXEC);
      if (raw >= 0) {
        std::int64_t stored = 0;
        spliced = splice_body(req, reader, upload_socket(req), raw, start, stored, body_limits());
        if (::close(raw) != 0) write_failed = true;
        if (spliced && *spliced == BodyEnd::refused) write_failed = true;
      }
    }
    const BodyEnd end =
        spliced ? *spliced : receive_body(req, reader, upload_socket(req), sink, body_limits());
    if (dropped) return false;
    if (out && std::fflush(out.get()) != 0) write_failed = true;
    out.reset();
    if (over || write_failed) {
      // Nothing of a refused body stays: the upload is back where this request found it.
      std::error_code ec;
      fs::resize_file(part_file(u), static_cast<std::uintmax_t>(start), ec);
      if (over)
        tus_reply(res, 413, "upload's size exceeded");
      else
        tus_reply(res, 500, "Internal Server Error");
      close_after_reply(req);
      return false;
    }
    // After a break the bytes that arrived stay, so that the client can resume from them.
    if (end == BodyEnd::broken) drop_connection(req);
    return end == BodyEnd::complete;
  };

  // Turns a complete upload into its object; the reply when that fails.
  auto finish_upload_locked = [this, part_file, object_owner, store_object](
                                  const TusUpload& u, httplib::Response& res) -> bool {
    const auto owner = object_owner(u.bucket, u.name);
    const bool refused = owner && (!u.upsert || *owner != u.owner);
    if (!refused) {
      store_object(part_file(u), u.bucket, u.name, u.length, u.content_type, u.cache_control,
                   u.owner);
    } else {
      std::error_code ec;
      fs::remove(part_file(u), ec);
    }
    db->prepare("DELETE FROM tus_uploads WHERE id = ?1").bind(1, u.id).run();
    if (!refused) remember_finished_upload_locked(u.id, {u.owner, u.length, u.expires_at});
    if (refused) {
      if (!u.upsert)
        tus_reply(res, 409, "The resource already exists");
      else
        tus_reply(res, 403, "new row violates row-level security policy");
      return false;
    }
    return true;
  };

  auto check_tus_version = [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Tus-Resumable") == kTusVersion) return true;
    res.set_header("Tus-Version", kTusVersion);
    tus_reply(res, 412, "Unsupported version");
    return false;
  };

  // The signed-in user a TUS request comes from; nothing after answering.
  auto tus_caller = [this](const httplib::Request& req,
                           httplib::Response& res) -> std::optional<Caller> {
    Caller c = identify(req);
    if (refuse_bad_token(c, res)) return std::nullopt;
    if (c.kind == Caller::Kind::anon && !opt.allow_anon_writes) {
      tus_reply(res, 403, "new row violates row-level security policy");
      return std::nullopt;
    }
    return c;
  };

  auto create = [this, bucket_limit, object_owner, check_tus_version, tus_caller, append_body,
                 finish_upload_locked](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
    if (!check_tus_version(req, res)) return drain(reader);
    const auto caller = tus_caller(req, res);
    if (!caller) return drain(reader);
    const auto length = parse_size(req.get_header_value("Upload-Length"));
    if (!length) {
      tus_reply(res, 400, "Upload-Length or Upload-Defer-Length header required");
      return drain(reader);
    }
    auto meta = parse_tus_metadata(req.get_header_value("Upload-Metadata"));
    const std::string bucket = meta["bucketName"];
    const std::string name = meta["objectName"];
    if (bucket.empty() || name.empty()) {
      tus_reply(res, 400, "Upload-Metadata must name bucketName and objectName");
      return drain(reader);
    }
    const auto limit = bucket_limit(bucket);
    if (!limit) {
      tus_reply(res, 404, "Bucket not found");
      return drain(reader);
    }
    if (!valid_object_name(name)) {
      tus_reply(res, 400, "Invalid key: " + name);
      return drain(reader);
    }
    const bool upsert = minusculas(req.get_header_value("x-upsert")) == "true";
    TusUpload u;
    {
      std::lock_guard lock(mu);
      if (faults.fail_uploads > 0) {
        --faults.fail_uploads;
        const int status = faults.fail_upload_status;
        tus_reply(res, status,
                  status == 409   ? "The resource already exists"
                  : status == 413 ? "Maximum size exceeded"
                                  : "Internal Server Error");
        return drain(reader);
      }
      if (*limit >= 0 && *length > *limit) {
        tus_reply(res, 413, "Maximum size exceeded");
        return drain(reader);
      }
      if (const auto owner = object_owner(bucket, name)) {
        if (!upsert) {
          tus_reply(res, 409, "The resource already exists");
          return drain(reader);
        }
        if (*owner != caller->user_id) {
          tus_reply(res, 403, "new row violates row-level security policy");
          return drain(reader);
        }
      }
      u.version = nuevo_uuid_v4();
      u.id = base64url_encode(bucket + "/" + name + "/" + u.version);
      u.bucket = bucket;
      u.name = name;
      u.length = *length;
      u.content_type = meta.count("contentType") && !meta["contentType"].empty()
                           ? meta["contentType"]
                           : "application/octet-stream";
      u.cache_control = meta.count("cacheControl") && !meta["cacheControl"].empty()
                            ? meta["cacheControl"]
                            : "no-cache";
      if (u.cache_control.find_first_not_of("0123456789") == std::string::npos) {
        u.cache_control = "max-age=" + u.cache_control;
      }
      u.owner = caller->user_id;
      u.upsert = upsert;
      u.expires_at = ahora_unix() + kUploadLifetime;
      db->prepare(
            "INSERT INTO tus_uploads(id, bucket, name, version, length, content_type, "
            "cache_control, owner, upsert, expires_at) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
          .bind(1, u.id)
          .bind(2, u.bucket)
          .bind(3, u.name)
          .bind(4, u.version)
          .bind(5, u.length)
          .bind(6, u.content_type)
          .bind(7, u.cache_control)
          .bind(8, u.owner)
          .bind(9, static_cast<std::int64_t>(u.upsert ? 1 : 0))
          .bind(10, u.expires_at)
          .run();
      ArchivoUnico touch = open_for_write(uploads_dir / (u.version + ".part"), "wb");
      tus_busy.insert(u.id);
    }
    res.set_header("Location", base_url(req) + "/storage/v1/upload/resumable/" + u.id);
    res.set_header("Upload-Expires", fecha_http(u.expires_at));
    bool released = false;
    const bool with_data =
        req.get_header_value("Content-Type") == "application/offset+octet-stream";
    bool complete = u.length == 0;
    if (with_data) {
      if (!append_body(req, res, reader, u, released)) {
        if (!released) {
          std::lock_guard lock(mu);
          tus_busy.erase(u.id);
        }
        return;
      }
    } else {
      drain(reader);
    }
    std::lock_guard lock(mu);
    tus_busy.erase(u.id);
    std::error_code ec;
    const auto offset =
        static_cast<std::int64_t>(fs::file_size(uploads_dir / (u.version + ".part"), ec));
    complete = complete || offset == u.length;
    if (complete && !finish_upload_locked(u, res)) return;
    if (with_data) res.set_header("Upload-Offset", std::to_string(offset));
    tus_reply(res, 201, "");
  };
  const std::string tus_root = "/storage/v1/upload/resumable";
  s.Post(tus_root, api_upload(create));
  s.Post(tus_root, api([create](const httplib::Request& req, httplib::Response& res) {
           create(req, res, empty_reader());
         }));

  const std::string tus_item = R"(/storage/v1/upload/resumable/([A-Za-z0-9_-]+))";
  // HEAD (and GET, which TUS does not define) land here.
  s.Get(tus_item, api([this, check_tus_version, tus_caller, load_upload_locked, current_offset](
                          const httplib::Request& req, httplib::Response& res) {
          if (req.method != "HEAD") {
            tus_reply(res, 405, "Method Not Allowed");
            return;
          }
          if (!check_tus_version(req, res)) return;
          const auto caller = tus_caller(req, res);
          if (!caller) return;
          std::lock_guard lock(mu);
          const auto u = load_upload_locked(req.matches[1]);
          if (!u) {
            // Finished already: the whole length is there.
            const auto done = finished_upload_locked(req.matches[1]);
            if (!done || done->owner != caller->user_id) {
              tus_reply(res, 404, "");
              return;
            }
            res.set_header("Upload-Offset", std::to_string(done->length));
            res.set_header("Upload-Length", std::to_string(done->length));
            res.set_header("Cache-Control", "no-store");
            tus_reply(res, 200, "");
            return;
          }
          if (u->owner != caller->user_id) {
            tus_reply(res, 404, "");
            return;
          }
          if (u->expires_at <= ahora_unix()) {
            tus_reply(res, 410, "");
            return;
          }
          res.set_header("Upload-Offset", std::to_string(current_offset(*u)));
          res.set_header("Upload-Length", std::to_string(u->length));
          res.set_header("Cache-Control", "no-store");
          tus_reply(res, 200, "");
        }));

  auto patch = [this, check_tus_version, tus_caller, load_upload_locked, current_offset,
                append_body,
                finish_upload_locked](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    if (!check_tus_version(req, res)) return drain(reader);
    const auto caller = tus_caller(req, res);
    if (!caller) return drain(reader);
    TusUpload u;
    {
      std::lock_guard lock(mu);
      const auto found = load_upload_locked(req.matches[1]);
      if (!found) {
        // An empty PATCH at the end of a finished upload (its client missed the reply to the
        // last chunk) is answered as that chunk was.
        const auto done = finished_upload_locked(req.matches[1]);
        const auto at = parse_size(req.get_header_value("Upload-Offset"));
        const auto declared = parse_size(req.get_header_value("Content-Length"));
        if (done && done->owner == caller->user_id && at && *at == done->length && declared &&
            *declared == 0) {
          res.set_header("Tus-Complete", "1");
          res.set_header("Upload-Offset", std::to_string(done->length));
          tus_reply(res, 204, "");
          return;
        }
      }
      if (!found || found->owner != caller->user_id) {
        tus_reply(res, 404, "The file for this url was not found");
        return drain(reader);
      }
      u = *found;
      if (u.expires_at <= ahora_unix()) {
        tus_reply(res, 410, "The file for this url no longer exists");
        return drain(reader);
      }
      if (req.get_header_value("Content-Type") != "application/offset+octet-stream") {
        tus_reply(res, 403, "Content-Type header required");
        return drain(reader);
      }
      const auto offset = parse_size(req.get_header_value("Upload-Offset"));
      if (!offset) {
        tus_reply(res, 403, "Upload-Offset header required");
        return drain(reader);
      }
      if (tus_busy.count(u.id) != 0 || *offset != current_offset(u)) {
        tus_reply(res, 409, "Upload-Offset conflict");
        return drain(reader);
      }
      const auto declared = parse_size(req.get_header_value("Content-Length"));
      if (declared && *offset + *declared > u.length) {
        tus_reply(res, 413, "upload's size exceeded");
        return drain(reader);
      }
      tus_busy.insert(u.id);
    }
    bool released = false;
    const bool ok = append_body(req, res, reader, u, released);
    std::lock_guard lock(mu);
    if (!released) tus_busy.erase(u.id);
    if (!ok) return;
    const std::int64_t offset = current_offset(u);
    if (offset == u.length) {
      if (!finish_upload_locked(u, res)) return;
      if (faults.drop_completion_reply) {
        faults.drop_completion_reply = false;
        drop_connection(req);
        return;
      }
      res.set_header("Tus-Complete", "1");
    }
    res.set_header("Upload-Offset", std::to_string(offset));
    tus_reply(res, 204, "");
  };
  s.Patch(tus_item, api_upload(patch));
  s.Patch(tus_item, api([patch](const httplib::Request& req, httplib::Response& res) {
            patch(req, res, empty_reader());
          }));

  s.Delete(tus_item, api([this, check_tus_version, tus_caller, load_upload_locked, part_file](
                             const httplib::Request& req, httplib::Response& res) {
             if (!check_tus_version(req, res)) return;
             const auto caller = tus_caller(req, res);
             if (!caller) return;
             std::lock_guard lock(mu);
             const auto u = load_upload_locked(req.matches[1]);
             if (!u || u->owner != caller->user_id) {
               tus_reply(res, 404, "The file for this url was not found");
               return;
             }
             if (tus_busy.count(u->id) != 0) {
               tus_reply(res, 409, "Upload-Offset conflict");
               return;
             }
             db->prepare("DELETE FROM tus_uploads WHERE id = ?1").bind(1, u->id).run();
             std::error_code ec;
             fs::remove(part_file(*u), ec);
             tus_reply(res, 204, "");
           }));

  auto tus_options = [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Tus-Version", kTusVersion);
    res.set_header("Tus-Extension", "creation,creation-with-upload,termination,expiration");
    tus_reply(res, 204, "");
  };
  s.Options(tus_root, tus_options);
  s.Options(tus_item, tus_options);
}

// ---------------------------------------------------------------------------------------------
// Inspection

std::vector<ObjectInfo> LocalBackend::objects(const std::string& bucket) const {
  impl_->require_started();
  std::lock_guard lock(impl_->mu);
  std::vector<ObjectInfo> out;
  auto st = impl_->db->prepare(
      "SELECT name, id, size, content_type, owner, file FROM objects WHERE bucket = ?1 "
      "ORDER BY created_at, rowid");
  st.bind(1, bucket);
  while (st.step()) {
    out.push_back(ObjectInfo{bucket, st.column_text(0), st.column_text(1), st.column_int(2),
                             st.column_text(3), st.column_text(4),
                             impl_->objects_dir / st.column_text(5)});
  }
  return out;
}

std::optional<std::string> LocalBackend::object_bytes(const std::string& bucket,
                                                      const std::string& name) const {
  impl_->require_started();
  fs::path file;
  {
    std::lock_guard lock(impl_->mu);
    auto st = impl_->db->prepare("SELECT file FROM objects WHERE bucket = ?1 AND name = ?2");
    st.bind(1, bucket).bind(2, name);
    if (!st.step()) return std::nullopt;
    file = impl_->objects_dir / st.column_text(0);
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace velquin::backend
