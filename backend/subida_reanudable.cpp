// Resumable uploads (TUS 1.0.0) under /storage/v1/upload/resumable: a POST creates the upload
// (with or without its first bytes), PATCH appends at the offset a HEAD reports, DELETE drops
// it, and the last byte turns it into the object. What arrived stays on disk across breaks.

#include "almacen_comun.h"
#include "almacen_objetos.h"
#include "base/base64.h"
#include "body_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

namespace velquin::backend {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTusVersion = "1.0.0";
// The lifetime is in seconds, so 24 * 3600 = 86400 gives one day from creation. It is set only in
// registrar; consultar and admitir_continuacion answer 410 once expires_at <= now.
constexpr std::int64_t kUploadLifetime = 24 * 3600;
constexpr const char* kTusRoot = "/storage/v1/upload/resumable";
// The capture group is what req.matches[1] holds in consultar, continuar and borrar. Its
// characters are the base64url alphabet used for the ids built in registrar.
constexpr const char* kTusItem = R"(/storage/v1/upload/resumable/([A-Za-z0-9_-]+))";
// Only a body sent with exactly this Content-Type counts as upload bytes. crear drains any other
// POST body, so the upload starts at zero, and admitir_continuacion refuses a PATCH without it
// with 403.
constexpr const char* kOffsetStream = "application/offset+octet-stream";

// Every reply goes through here, so each one carries Tus-Resumable. An empty text leaves the body
// unset, as the 201, 204 and HEAD replies need.
void tus_reply(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("Tus-Resumable", kTusVersion);
  if (!text.empty()) res.set_content(text, "text/plain; charset=utf-8");
}

// The header must equal the version string exactly, so a missing header fails too. On failure the
// 412 reply also advertises Tus-Version, and the function returns false with the reply already
// set.
bool check_tus_version(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("Tus-Resumable") == kTusVersion) return true;
  res.set_header("Tus-Version", kTusVersion);
  tus_reply(res, 412, "Unsupported version");
  return false;
}

// Splits the Upload-Metadata header on commas into "key value" pairs and base64-decodes each
// value. For example, "k1 v1, k2" gives k1 -> decode(v1) and k2 -> "". An empty header yields an
// empty map.
std::map<std::string, std::string> parse_tus_metadata(const std::string& header) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  // Using `<=` reads the segment after the last comma. The loop ends when pos reaches size + 1.
  while (pos <= header.size()) {
    // find returns npos when no comma is left, and min clamps that to the end of the header.
    const std::size_t comma = std::min(header.find(',', pos), header.size());
    std::string pair = header.substr(pos, comma - pos);
    while (!pair.empty() && pair.front() == ' ') pair.erase(pair.begin());
    if (!pair.empty()) {
      const auto space = pair.find(' ');
      const std::string key = pair.substr(0, space);
      std::string value;
      if (space != std::string::npos) {
        // A value that fails to decode stays empty, and callers treat it like a missing one.
        if (auto decoded = base64_decode(pair.substr(space + 1))) value = *decoded;
      }
      // A repeated key overwrites the earlier one, so the last occurrence wins.
      out[key] = value;
    }
    pos = comma + 1;
  }
  return out;
}

// A metadata value, or `otherwise` when it is missing or empty.
std::string meta_or(std::map<std::string, std::string>& meta, const char* key,
                    const char* otherwise) {
  const auto it = meta.find(key);
  // An empty value counts as missing, so an undecodable or blank contentType still falls back to
  // `otherwise`.
  return it != meta.end() && !it->second.empty() ? it->second : otherwise;
}

// Holds only references; the route lambdas share one instance. Cross-request state lives in the
// store: reads and changes happen under d_.mu through Cerrado, and the store's in-progress mark
// lets one request at a time append to an upload.
class RutasReanudables {
 public:
  explicit RutasReanudables(LocalBackend::Impl& d) : d_(d), almacen_(*d.almacen) {}

  // Steps run in this order: version, caller, registrar (which records the upload marked in
  // progress), the Location and Upload-Expires headers, an optional first chunk, then release and,
  // if the upload is full, finishing. Each early refusal still consumes the body through drain.
  void crear(const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader& reader) const {
    if (!check_tus_version(req, res)) return drain(reader);
    const auto caller = llamante(req, res);
    if (!caller) return drain(reader);
    const auto u = registrar(req, res, *caller);
    if (!u) return drain(reader);
    res.set_header("Location", d_.base_url(req) + kTusRoot + "/" + u->id);
    res.set_header("Upload-Expires", fecha_http(u->expires_at));
    // Becomes true when anexar released the in-progress mark itself (the dropped-connection case),
    // so the mark is not released twice.
    bool released = false;
    const bool with_data = req.get_header_value("Content-Type") == kOffsetStream;
    if (with_data) {
      // On failure the upload record stays, so the client can HEAD and resume from what reached
      // disk.
      if (!anexar(req, res, reader, *u, released)) {
        if (!released) {
          const Cerrado cerrado(d_.mu);
          almacen_.liberar(cerrado, u->id);
        }
        return;
      }
    } else {
      drain(reader);
    }
    // The offset is read only after the mark is released and under the lock, so it reflects
    // everything anexar wrote.
    const Cerrado cerrado(d_.mu);
    almacen_.liberar(cerrado, u->id);
    const std::int64_t offset = almacen_.desplazamiento(*u);
    // A zero-length upload created without data also finishes here: offset 0 equals length 0. If
    // terminar refuses, its reply stands.
    if (offset == u->length && !terminar(cerrado, *u, res)) return;
    if (with_data) res.set_header("Upload-Offset", std::to_string(offset));
    tus_reply(res, 201, "");
  }

  // HEAD (and GET, which TUS does not define): how many bytes the upload has.
  void consultar(const httplib::Request& req, httplib::Response& res) const {
    // GET requests also reach this handler; only HEAD is answered, and anything else gets 405.
    if (req.method != "HEAD") return tus_reply(res, 405, "Method Not Allowed");
    if (!check_tus_version(req, res)) return;
    const auto caller = llamante(req, res);
    if (!caller) return;
    const Cerrado cerrado(d_.mu);
    const auto u = almacen_.subida(cerrado, req.matches[1]);
    if (!u) {
      // Finished already: the whole length is there.
      const auto done = almacen_.subida_terminada(cerrado, req.matches[1]);
      // Another user's upload answers 404, the same as an unknown id. A finished upload reports
      // offset = length, so a client that missed the last reply learns it is done.
      if (!done || done->owner != caller->user_id) return tus_reply(res, 404, "");
      res.set_header("Upload-Offset", std::to_string(done->length));
      res.set_header("Upload-Length", std::to_string(done->length));
      res.set_header("Cache-Control", "no-store");
      return tus_reply(res, 200, "");
    }
    if (u->owner != caller->user_id) return tus_reply(res, 404, "");
    // Only unfinished uploads are checked for expiry.
    if (u->expires_at <= ahora_unix()) return tus_reply(res, 410, "");
    res.set_header("Upload-Offset", std::to_string(almacen_.desplazamiento(*u)));
    res.set_header("Upload-Length", std::to_string(u->length));
    res.set_header("Cache-Control", "no-store");
    tus_reply(res, 200, "");
  }

  void continuar(const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader) const {
    if (!check_tus_version(req, res)) return drain(reader);
    const auto caller = llamante(req, res);
    if (!caller) return drain(reader);
    SubidaReanudable u;
    if (!admitir_continuacion(req, res, reader, *caller, u)) return;
    bool released = false;
    const bool ok = anexar(req, res, reader, u, released);
    // The lock is taken only after the body is written, so disk writes do not hold d_.mu.
    const Cerrado cerrado(d_.mu);
    if (!released) almacen_.liberar(cerrado, u.id);
    // A broken body lands here: the bytes that arrived stay, and the next HEAD reports them.
    if (!ok) return;
    const std::int64_t offset = almacen_.desplazamiento(u);
    if (offset == u.length) {
      if (!terminar(cerrado, u, res)) return;
      // This is a one-shot fault. The flag is cleared before the connection is dropped, so the
      // object already exists and the client's empty retry PATCH gets the replayed completion
      // reply.
      if (d_.faults.drop_completion_reply) {
        d_.faults.drop_completion_reply = false;
        drop_connection(req);
        return;
      }
      res.set_header("Tus-Complete", "1");
    }
    res.set_header("Upload-Offset", std::to_string(offset));
    tus_reply(res, 204, "");
  }

  void borrar(const httplib::Request& req, httplib::Response& res) const {
    if (!check_tus_version(req, res)) return;
    const auto caller = llamante(req, res);
    if (!caller) return;
    const Cerrado cerrado(d_.mu);
    const auto u = almacen_.subida(cerrado, req.matches[1]);
    if (!u || u->owner != caller->user_id) {
      return tus_reply(res, 404, "The file for this url was not found");
    }
    // An upload another request is appending to cannot be deleted. A finished upload is not found
    // by subida and therefore gets 404.
    if (almacen_.en_curso(cerrado, u->id)) return tus_reply(res, 409, "Upload-Offset conflict");
    almacen_.borrar_subida(cerrado, *u);
    tus_reply(res, 204, "");
  }

 private:
  // The signed-in user a request comes from; nothing after answering.
  std::optional<Caller> llamante(const httplib::Request& req, httplib::Response& res) const {
    Caller c = d_.identify(req);
    if (refuse_storage_token(c, res)) return std::nullopt;
    // Anonymous callers may write only when allow_anon_writes is set. refuse_storage_token answers
    // its own refusals.
    if (c.kind == Caller::Kind::anon && !d_.opt.allow_anon_writes) {
      tus_reply(res, 403, "new row violates row-level security policy");
      return std::nullopt;
    }
    return c;
  }

  // Checks a creation and records the new upload, marked in progress; nothing after answering.
  std::optional<SubidaReanudable> registrar(const httplib::Request& req, httplib::Response& res,
                                            const Caller& caller) const {
    const auto length = parse_size(req.get_header_value("Upload-Length"));
    if (!length) {
      tus_reply(res, 400, "Upload-Length or Upload-Defer-Length header required");
      return std::nullopt;
    }
    auto meta = parse_tus_metadata(req.get_header_value("Upload-Metadata"));
    // operator[] yields an empty string for a missing key, so missing and empty names are both
    // refused.
    const std::string bucket = meta["bucketName"];
    const std::string name = meta["objectName"];
    if (bucket.empty() || name.empty()) {
      tus_reply(res, 400, "Upload-Metadata must name bucketName and objectName");
      return std::nullopt;
    }
    std::optional<std::int64_t> limit;
    {
      const Cerrado cerrado(d_.mu);
      // nullopt means the bucket does not exist; a negative limit means no cap (see the size check
      // below).
      limit = almacen_.limite_bucket(cerrado, bucket);
    }
    if (!limit) {
      tus_reply(res, 404, "Bucket not found");
      return std::nullopt;
    }
    if (!valid_object_name(name)) {
      tus_reply(res, 400, "Invalid key: " + name);
      return std::nullopt;
    }
    SubidaReanudable u;
    u.bucket = bucket;
    u.name = name;
    u.length = *length;
    u.content_type = meta_or(meta, "contentType", "application/octet-stream");
    u.cache_control = meta_or(meta, "cacheControl", "no-cache");
    // A digits-only value such as "3600" becomes "max-age=3600", while "no-cache" is kept as is.
    if (u.cache_control.find_first_not_of("0123456789") == std::string::npos) {
      u.cache_control = "max-age=" + u.cache_control;
    }
    u.owner = caller.user_id;
    u.upsert = minusculas(req.get_header_value("x-upsert")) == "true";

    const Cerrado cerrado(d_.mu);
    // A test fault counter: each creation consumes one failure. Statuses 409 and 413 get their
    // usual texts, and any other status gets the generic text.
    if (d_.faults.fail_uploads > 0) {
      --d_.faults.fail_uploads;
      const int status = d_.faults.fail_upload_status;
      tus_reply(res, status,
                status == 409   ? "The resource already exists"
                : status == 413 ? "Maximum size exceeded"
                                : "Internal Server Error");
      return std::nullopt;
    }
    // For example, with a limit of 1000, a length of 1001 gets 413. A limit of -1 never refuses.
    if (*limit >= 0 && *length > *limit) {
      tus_reply(res, 413, "Maximum size exceeded");
      return std::nullopt;
    }
    // An existing object needs x-upsert, and then only its owner may replace it.
    if (const auto owner = almacen_.propietario(cerrado, bucket, name)) {
      if (!u.upsert) {
        tus_reply(res, 409, "The resource already exists");
        return std::nullopt;
      }
      if (*owner != caller.user_id) {
        tus_reply(res, 403, "new row violates row-level security policy");
        return std::nullopt;
      }
    }
    u.version = nuevo_uuid_v4();
    // The version is a fresh UUID, so two uploads of the same bucket and name still get distinct
    // ids.
    u.id = base64url_encode(bucket + "/" + name + "/" + u.version);
    u.expires_at = ahora_unix() + kUploadLifetime;
    almacen_.crear_subida(cerrado, u);
    return u;
  }

  // The checks of a PATCH before its body is read; on success `u` is the upload, marked in
  // progress. False after answering.
  bool admitir_continuacion(const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader, const Caller& caller,
                            SubidaReanudable& u) const {
    // The lock is held from lookup to marcar_en_curso, so two PATCHes cannot both pass the offset
    // check.
    const Cerrado cerrado(d_.mu);
    const auto found = almacen_.subida(cerrado, req.matches[1]);
    const auto at = parse_size(req.get_header_value("Upload-Offset"));
    const auto declared = parse_size(req.get_header_value("Content-Length"));
    if (!found) {
      // An empty PATCH at the end of a finished upload (its client missed the reply to the
      // last chunk) is answered as that chunk was.
      const auto done = almacen_.subida_terminada(cerrado, req.matches[1]);
      // This replay needs the same owner, an offset equal to the full length and a declared length
      // of zero. No drain is needed because the body is empty.
      if (done && done->owner == caller.user_id && at && *at == done->length && declared &&
          *declared == 0) {
        res.set_header("Tus-Complete", "1");
        res.set_header("Upload-Offset", std::to_string(done->length));
        tus_reply(res, 204, "");
        return false;
      }
    }
    auto refuse = [&](int status, const char* text) {
      tus_reply(res, status, text);
      drain(reader);
      return false;
    };
    if (!found || found->owner != caller.user_id) {
      return refuse(404, "The file for this url was not found");
    }
    u = *found;
    if (u.expires_at <= ahora_unix()) return refuse(410, "The file for this url no longer exists");
    if (req.get_header_value("Content-Type") != kOffsetStream) {
      return refuse(403, "Content-Type header required");
    }
    if (!at) return refuse(403, "Upload-Offset header required");
    // For example, if 500 bytes are stored and the client sends Upload-Offset 400, the answer is
    // 409 and the client must HEAD again.
    if (almacen_.en_curso(cerrado, u.id) || *at != almacen_.desplazamiento(u)) {
      return refuse(409, "Upload-Offset conflict");
    }
    // For example, with length 1000, offset 600 and Content-Length 500, 600 + 500 = 1100 > 1000,
    // so the request gets 413 before any byte is read. Without a Content-Length this check is
    // skipped and the sink caps the write.
    if (declared && *at + *declared > u.length) return refuse(413, "upload's size exceeded");
    almacen_.marcar_en_curso(cerrado, u.id);
    return true;
  }

  // Turns a complete upload into its object; false after answering the refusal.
  bool terminar(const Cerrado& cerrado, const SubidaReanudable& u, httplib::Response& res) const {
    // Maps the store's outcome to a reply: the object is saved, a conflict gives 409, and another
    // owner gives 403.
    switch (almacen_.terminar_subida(cerrado, u)) {
      case AlmacenObjetos::Final::guardado:
        return true;
      case AlmacenObjetos::Final::ya_existe:
        tus_reply(res, 409, "The resource already exists");
        return false;
      case AlmacenObjetos::Final::ajeno:
        tus_reply(res, 403, "new row violates row-level security policy");
        return false;
    }
    return false;
  }

  // Writes the body at the upload's end. False when the reply is already set (or the
  // connection is gone); the caller holds the upload in progress and releases it unless
  // `released` comes back true.
  bool anexar(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader, const SubidaReanudable& u,
              bool& released) const {
    std::int64_t drop_after = -1;
    {
      const Cerrado cerrado(d_.mu);
      // The drop fault is read and reset under the lock, so only one request ever sees it.
      drop_after = d_.faults.drop_upload_after_bytes;
      d_.faults.drop_upload_after_bytes = -1;
    }
    const fs::path part = almacen_.archivo_parcial(u);
    // The offset at entry is what a refused body is cut back to.
    const std::int64_t start = almacen_.desplazamiento(u);
    ArchivoUnico out = open_for_write(part, "ab");
    if (!out) {
      tus_reply(res, 500, "Internal Server Error");
      drain(reader);
      return false;
    }
    std::int64_t received = 0;
    bool over = false, write_failed = false, dropped = false;
    // Each chunk is capped twice. First at the drop point: with drop_after 100, received 80 and
    // len 50, take is 20. Then at the upload's length: with length 1000, start 900, received 90
    // and len 20, take is 10 and `over` is set. Returning false stops the read.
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
      // After a write failure, later chunks are still counted but not written.
      if (!write_failed && take > 0 && std::fwrite(data, 1, take, out.get()) != take) {
        write_failed = true;
      }
      received += static_cast<std::int64_t>(take);
      // The mark is released here because the request ends with the connection.
      if (drop_now) {
        // Everything that arrived is on disk before the break, so a HEAD that follows sees it.
        std::fflush(out.get());
        out.reset();
        {
          const Cerrado cerrado(d_.mu);
          almacen_.liberar(cerrado, u.id);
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
      // This path uses a raw descriptor without O_APPEND, so splice_body writes at `start` itself.
      // If open fails, the sink path below is used instead.
      const int raw = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
      if (raw >= 0) {
        std::int64_t stored = 0;
        spliced =
            splice_body(req, reader, d_.upload_socket(req), raw, start, stored, d_.body_limits());
        if (::close(raw) != 0) write_failed = true;
        if (spliced && *spliced == BodyEnd::refused) write_failed = true;
      }
    }
    const BodyEnd end =
        spliced ? *spliced
                : receive_body(req, reader, d_.upload_socket(req), sink, d_.body_limits());
    // The file is already closed and the mark released, and the connection is gone.
    if (dropped) return false;
    if (out && std::fflush(out.get()) != 0) write_failed = true;
    out.reset();
    // A truncation error is ignored. The connection is closed after the reply, since part of the
    // body may be unread.
    if (over || write_failed) {
      // Nothing of a refused body stays: the upload is back where this request found it.
      std::error_code ec;
      fs::resize_file(part, static_cast<std::uintmax_t>(start), ec);
      tus_reply(res, over ? 413 : 500, over ? "upload's size exceeded" : "Internal Server Error");
      close_after_reply(req);
      return false;
    }
    // After a break the bytes that arrived stay, so that the client can resume from them.
    if (end == BodyEnd::broken) drop_connection(req);
    // Only a complete body counts as success.
    return end == BodyEnd::complete;
  }

  LocalBackend::Impl& d_;
  AlmacenObjetos& almacen_;
};

}  // namespace

void LocalBackend::Impl::add_resumable_routes() {
  // A shared_ptr lets every route lambda copy the pointer and keeps the one instance alive for as
  // long as the server holds them.
  const auto rutas = std::make_shared<RutasReanudables>(*this);
  httplib::Server& s = *server;
  auto create = [rutas](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) { rutas->crear(req, res, reader); };
  // Body-carrying routes are registered twice on the same pattern, once with a content reader and
  // once passing empty_reader(), so both handler forms reach the same code.
  s.Post(kTusRoot, api_upload(create));
  s.Post(kTusRoot, api([create](const httplib::Request& req, httplib::Response& res) {
           create(req, res, empty_reader());
         }));
  // httplib serves HEAD through GET handlers, which is how consultar receives HEAD requests.
  s.Get(kTusItem, api([rutas](const httplib::Request& req, httplib::Response& res) {
          rutas->consultar(req, res);
        }));
  auto patch = [rutas](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
    rutas->continuar(req, res, reader);
  };
  s.Patch(kTusItem, api_upload(patch));
  s.Patch(kTusItem, api([patch](const httplib::Request& req, httplib::Response& res) {
            patch(req, res, empty_reader());
          }));
  s.Delete(kTusItem, api([rutas](const httplib::Request& req, httplib::Response& res) {
             rutas->borrar(req, res);
           }));
  // OPTIONS needs neither Tus-Resumable nor a caller. It advertises the version and the supported
  // extensions.
  auto tus_options = [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Tus-Version", kTusVersion);
    res.set_header("Tus-Extension", "creation,creation-with-upload,termination,expiration");
    tus_reply(res, 204, "");
  };
  s.Options(kTusRoot, tus_options);
  s.Options(kTusItem, tus_options);
}

}  // namespace velquin::backend
