// Object storage under /storage/v1: the routes of both uploads (subida_estandar.cpp,
// subida_reanudable.cpp), download and removal here, and the helpers the routes share. Bodies
// are streamed to disk and never held in memory whole.

#include "almacen_comun.h"
#include "almacen_objetos.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string_view>

namespace velquin::backend {
namespace fs = std::filesystem;

std::optional<std::int64_t> parse_size(const std::string& text) {
  std::int64_t v = 0;
  if (text.empty()) return std::nullopt;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size() || v < 0) return std::nullopt;
  return v;
}

bool valid_object_name(const std::string& name) {
  // Checked by hand, not by a regex engine.
  static const std::string kExtra = "_/!-.*'() &$@=;:+,?";
  if (name.empty() || name.size() > 1024) return false;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kExtra.find(c) == std::string::npos) return false;
  }
  return name.find("..") == std::string::npos && name.front() != '/';
}

httplib::ContentReader empty_reader() {
  return httplib::ContentReader(
      [](httplib::ContentReceiver) { return true; },
      [](httplib::MultipartContentHeader, httplib::ContentReceiver) { return true; });
}

ArchivoUnico open_for_write(const fs::path& path, const char* mode) {
  ArchivoUnico f(std::fopen(path.c_str(), mode));
  if (f) std::setvbuf(f.get(), nullptr, _IOFBF, 256 * 1024);
  return f;
}

bool refuse_storage_token(const Caller& c, httplib::Response& res) {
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

namespace {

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

void not_found(httplib::Response& res) {
  storage_error(res, 404, "NoSuchKey", "not_found", "Object not found");
}

}  // namespace

void LocalBackend::Impl::download(const httplib::Request& req, httplib::Response& res) {
  const std::string bucket = req.matches[1];
  const std::string name = req.matches[2];
  const Caller caller = identify(req);
  if (refuse_storage_token(caller, res)) return;
  std::optional<ObjetoGuardado> obj;
  {
    const Cerrado cerrado(mu);
    obj = almacen->objeto(cerrado, bucket, name);
    // Objects are readable by whoever uploaded them, and by a recipient while a claim holds
    // the package open; others see nothing there.
    if (!obj || !may_read(cerrado, caller, bucket, name, obj->propietario)) return not_found(res);
  }
  // One byte range, as storage answers it: 206 with Content-Range, 416 when it starts past
  // the end; several ranges or a header that is not one are ignored (the whole object).
  const std::int64_t size = obj->tamano;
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
  auto in = std::make_shared<std::ifstream>(obj->archivo, std::ios::binary);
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
    const Cerrado cerrado(mu);
    drop_after = faults.drop_download_after_bytes;
    if (drop_after >= 0 && --faults.drop_downloads <= 0) {
      faults.drop_download_after_bytes = -1;
      faults.drop_downloads = 1;
    }
  }
  res.set_header("Cache-Control", obj->cache_control);
  if (length == 0) {
    // A provider of no bytes would be sent without a Content-Length.
    res.set_content("", obj->content_type);
    return;
  }
  res.set_content_provider(
      static_cast<std::size_t>(length), obj->content_type,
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
}

// Users remove their own objects; the service role removes any.
std::optional<ojson> LocalBackend::Impl::remove_object(const Cerrado& cerrado, const Caller& caller,
                                                       const std::string& bucket,
                                                       const std::string& name) {
  const bool service = caller.kind == Caller::Kind::service;
  if (caller.kind != Caller::Kind::user && !service) return std::nullopt;
  const auto owner = almacen->propietario(cerrado, bucket, name);
  if (!owner || (!service && *owner != caller.user_id)) return std::nullopt;
  if (bucket == "archivos-cifrados") remember_owner(cerrado, name);
  return almacen->quitar(cerrado, bucket, name);
}

void LocalBackend::Impl::add_storage_routes() {
  add_standard_upload_routes();

  httplib::Server& s = *server;
  auto download_route = [this](const httplib::Request& req, httplib::Response& res) {
    download(req, res);
  };
  s.Get(R"(/storage/v1/object/authenticated/([^/]+)/(.+))", api(download_route));
  s.Get(kObjectPath, api(download_route));

  s.Delete(kObjectPath, api([this](const httplib::Request& req, httplib::Response& res) {
             const Caller caller = identify(req);
             if (refuse_storage_token(caller, res)) return;
             const Cerrado cerrado(mu);
             if (!remove_object(cerrado, caller, req.matches[1], req.matches[2])) {
               return not_found(res);
             }
             set_json(res, 200, ojson{{"message", "Successfully deleted"}});
           }));
  s.Delete(
      R"(/storage/v1/object/([^/]+))",
      api([this](const httplib::Request& req, httplib::Response& res) {
        const Caller caller = identify(req);
        if (refuse_storage_token(caller, res)) return;
        const json body = parse_client_json(req.body);
        if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array()) {
          storage_error(res, 400, "InvalidRequest", "Bad Request",
                        "body must have required property 'prefixes'");
          return;
        }
        ojson removed = ojson::array();
        const Cerrado cerrado(mu);
        for (const auto& p : body["prefixes"]) {
          if (!p.is_string()) continue;
          if (auto info = remove_object(cerrado, caller, req.matches[1], p.get<std::string>())) {
            removed.push_back(*info);
          }
        }
        set_json(res, 200, removed);
      }));

  add_resumable_routes();
}

// ---------------------------------------------------------------------------------------------
// Inspection

std::vector<ObjectInfo> LocalBackend::objects(const std::string& bucket) const {
  impl_->require_started();
  const Cerrado cerrado(impl_->mu);
  return impl_->almacen->listar(cerrado, bucket);
}

std::optional<std::string> LocalBackend::object_bytes(const std::string& bucket,
                                                      const std::string& name) const {
  impl_->require_started();
  fs::path file;
  {
    const Cerrado cerrado(impl_->mu);
    const auto obj = impl_->almacen->objeto(cerrado, bucket, name);
    if (!obj) return std::nullopt;
    file = obj->archivo;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace velquin::backend
