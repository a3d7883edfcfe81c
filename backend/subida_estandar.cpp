// The standard upload under /storage/v1/object/<bucket>/<name>: one POST (or PUT, which
// replaces) whose body is the object, or a form whose file part is. The body is written to a
// temporary file and becomes the object only when it arrived whole.

#include "almacen_comun.h"
#include "almacen_objetos.h"
#include "body_reader.h"

#include <cstdio>

namespace velquin::backend {
namespace fs = std::filesystem;

namespace {

void too_large(httplib::Response& res) {
  storage_error(res, 413, "EntityTooLarge", "Payload too large",
                "The object exceeded the maximum allowed size");
}
void duplicate(httplib::Response& res) {
  storage_error(res, 409, "KeyAlreadyExists", "Duplicate", "The resource already exists");
}
void not_allowed(httplib::Response& res) {
  storage_error(res, 403, "AccessDenied", "Unauthorized",
                "new row violates row-level security policy");
}
void internal_error(httplib::Response& res) {
  storage_error(res, 500, "InternalError", "InternalError", "Internal server error");
}

class SubidaEstandar {
 public:
  SubidaEstandar(LocalBackend::Impl& d, const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader)
      : d_(d), req_(req), res_(res), reader_(reader) {}

  void atender() {
    if (!admitir()) return drain(reader_);
    temp_ = d_.almacen->archivo_temporal();
    out_ = open_for_write(temp_, "wb");
    if (!out_) {
      internal_error(res_);
      return drain(reader_);
    }
    const bool ok = recibir();
    if (dropped_) return;
    if (out_ && std::fflush(out_.get()) != 0) write_failed_ = true;
    out_.reset();
    if (too_large_ || write_failed_) {
      descartar();
      too_large_ ? too_large(res_) : internal_error(res_);
      close_after_reply(req_);
      return;
    }
    if (!ok) return descartar();
    guardar();
  }

 private:
  // The checks made before the body is read; false after answering.
  bool admitir() {
    bucket_ = req_.matches[1];
    name_ = req_.matches[2];
    upsert_ = req_.method == "PUT" || minusculas(req_.get_header_value("x-upsert")) == "true";
    caller_ = d_.identify(req_);
    if (refuse_storage_token(caller_, res_)) return false;
    std::optional<std::int64_t> limit;
    {
      const Cerrado cerrado(d_.mu);
      limit = d_.almacen->limite_bucket(cerrado, bucket_);
    }
    if (!limit) {
      storage_error(res_, 404, "NoSuchBucket", "Bucket not found", "Bucket not found");
      return false;
    }
    limit_ = *limit;
    if (!valid_object_name(name_)) {
      storage_error(res_, 400, "InvalidKey", "Invalid Input", "Invalid key: " + name_);
      return false;
    }
    if (caller_.kind == Caller::Kind::anon && !d_.opt.allow_anon_writes) {
      not_allowed(res_);
      return false;
    }
    if (!admitir_frente_a_fallos_y_dueno()) return false;
    if (const auto declared = parse_size(req_.get_header_value("Content-Length"));
        declared && limit_ >= 0 && *declared > limit_) {
      too_large(res_);
      return false;
    }
    return true;
  }

  // An injected failure, or an object of that name this upload may not replace.
  bool admitir_frente_a_fallos_y_dueno() {
    const Cerrado cerrado(d_.mu);
    Faults& faults = d_.faults;
    if (faults.fail_uploads > 0) {
      --faults.fail_uploads;
      if (faults.fail_upload_status == 409) {
        duplicate(res_);
      } else if (faults.fail_upload_status == 413) {
        too_large(res_);
      } else {
        internal_error(res_);
      }
      return false;
    }
    if (const auto owner = d_.almacen->propietario(cerrado, bucket_, name_)) {
      if (!upsert_) {
        duplicate(res_);
        return false;
      }
      if (*owner != caller_.user_id) {
        not_allowed(res_);
        return false;
      }
    }
    drop_after_ = faults.drop_upload_after_bytes;
    faults.drop_upload_after_bytes = -1;
    return true;
  }

  // Takes a piece of the object's bytes; false to stop reading.
  bool escribir(const char* data, std::size_t len) {
    if (drop_after_ >= 0 && received_ + static_cast<std::int64_t>(len) >= drop_after_) {
      out_.reset();
      descartar();
      dropped_ = true;
      drop_connection(req_);
      return false;
    }
    received_ += static_cast<std::int64_t>(len);
    // Past the limit, or once the disk refuses, the rest is not read: the reply says why and
    // the connection closes.
    if (limit_ >= 0 && received_ > limit_) too_large_ = true;
    if (!too_large_ && std::fwrite(data, 1, len, out_.get()) != len) write_failed_ = true;
    return !too_large_ && !write_failed_;
  }

  // Reads the body into the temporary file; true when it arrived whole.
  bool recibir() {
    content_type_ = req_.get_header_value("Content-Type");
    cache_control_ = req_.get_header_value("cache-control");
    if (req_.is_multipart_form_data()) return recibir_formulario();
    auto sink = [this](const char* data, std::size_t len) { return escribir(data, len); };
    // Straight from the socket into the file when nothing needs to see the bytes.
    std::optional<BodyEnd> end;
    std::int64_t stored = 0;
    if (drop_after_ < 0) {
      end = splice_body(req_, reader_, d_.upload_socket(req_), fileno(out_.get()), 0, stored,
                        d_.body_limits());
    }
    if (end) {
      received_ = stored;
      write_failed_ = *end == BodyEnd::refused;
    } else {
      end = receive_body(req_, reader_, d_.upload_socket(req_), sink, d_.body_limits());
    }
    if (*end == BodyEnd::broken) drop_connection(req_);
    return *end == BodyEnd::complete;
  }

  // A form: the part with a file name is the object; cacheControl comes as a field.
  bool recibir_formulario() {
    enum class Part { none, file, cache, other } part = Part::none;
    bool seen_file = false;
    content_type_.clear();
    const bool ok = reader_(
        [&](const httplib::MultipartFormData& f) {
          if (!f.filename.empty() && !seen_file) {
            part = Part::file;
            seen_file = true;
            content_type_ = f.content_type;
          } else if (f.name == "cacheControl") {
            part = Part::cache;
            cache_control_.clear();
          } else {
            part = Part::other;
          }
          return true;
        },
        [&](const char* data, std::size_t len) {
          if (part == Part::file) return escribir(data, len);
          if (part == Part::cache && cache_control_.size() < 256) {
            cache_control_.append(data, len);
          }
          return true;
        });
    if (cache_control_.find_first_not_of("0123456789") == std::string::npos &&
        !cache_control_.empty()) {
      cache_control_ = "max-age=" + cache_control_;
    }
    return ok;
  }

  // Makes the whole body the object, unless another upload of that name finished first.
  void guardar() {
    if (content_type_.empty()) content_type_ = "application/octet-stream";
    if (cache_control_.empty()) cache_control_ = "no-cache";
    const Cerrado cerrado(d_.mu);
    if (const auto owner = d_.almacen->propietario(cerrado, bucket_, name_)) {
      if (!upsert_ || *owner != caller_.user_id) {
        descartar();
        upsert_ ? not_allowed(res_) : duplicate(res_);
        return;
      }
    }
    const std::string id = d_.almacen->guardar(cerrado, temp_, bucket_, name_, received_,
                                               content_type_, cache_control_, caller_.user_id);
    set_json(res_, 200, ojson{{"Id", id}, {"Key", bucket_ + "/" + name_}});
  }

  void descartar() {
    std::error_code ec;
    fs::remove(temp_, ec);
  }

  LocalBackend::Impl& d_;
  const httplib::Request& req_;
  httplib::Response& res_;
  const httplib::ContentReader& reader_;

  std::string bucket_, name_;
  bool upsert_ = false;
  Caller caller_;
  std::int64_t limit_ = -1;  // negative: none
  std::int64_t drop_after_ = -1;

  fs::path temp_;
  ArchivoUnico out_;
  std::int64_t received_ = 0;
  bool too_large_ = false, write_failed_ = false, dropped_ = false;
  std::string content_type_, cache_control_;
};

}  // namespace

void LocalBackend::Impl::add_standard_upload_routes() {
  auto upload = [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
    SubidaEstandar(*this, req, res, reader).atender();
  };
  auto upload_empty = [upload](const httplib::Request& req, httplib::Response& res) {
    upload(req, res, empty_reader());
  };
  httplib::Server& s = *server;
  s.Post(kObjectPath, api_upload(upload));
  s.Put(kObjectPath, api_upload(upload));
  s.Post(kObjectPath, api(upload_empty));
  s.Put(kObjectPath, api(upload_empty));
}

}  // namespace velquin::backend
