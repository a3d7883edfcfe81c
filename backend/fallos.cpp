// Faults injected for tests: their JSON form, the switch under /_velquin/faults (loopback
// callers only), and the calls that set them in-process.

#include "backend_internal.h"
#include "base/loopback.h"

#include <limits>
#include <stdexcept>

namespace velquin::backend {

// Uses the same names that apply_faults_json accepts, so a reply from the route can be posted back
// unchanged.
json faults_to_json(const Faults& f) {
  return json{{"signup_status", f.signup_status},
              {"signup_message", f.signup_message},
              {"signup_code", f.signup_code},
              {"fail_uploads", f.fail_uploads},
              {"fail_upload_status", f.fail_upload_status},
              {"refuse_inserts", f.refuse_inserts},
              {"drop_upload_after_bytes", f.drop_upload_after_bytes},
              {"drop_completion_reply", f.drop_completion_reply},
              {"drop_download_after_bytes", f.drop_download_after_bytes},
              {"drop_downloads", f.drop_downloads},
              {"delay_ms", f.delay_ms}};
}

// Applies only the keys present and leaves the other fields as they were. It throws
// std::invalid_argument at the first bad key, possibly after earlier keys have changed f, so
// callers pass a copy.
void apply_faults_json(Faults& f, const json& j) {
  if (!j.is_object()) throw std::invalid_argument("faults must be a JSON object");
  // Reads the value through j.at, refuses a non-integer (3.0 parses as a float and fails), and
  // checks that it lies within lo to hi inclusive.
  auto int_of = [&](const char* key, std::int64_t lo, std::int64_t hi) {
    const json& v = j.at(key);
    if (!v.is_number_integer())
      throw std::invalid_argument(std::string(key) + " must be an integer");
    const auto n = v.get<std::int64_t>();
    if (n < lo || n > hi) throw std::invalid_argument(std::string(key) + " is out of range");
    return n;
  };
  auto str_of = [&](const char* key) {
    const json& v = j.at(key);
    if (!v.is_string()) throw std::invalid_argument(std::string(key) + " must be a string");
    return v.get<std::string>();
  };
  for (const auto& [key, value] : j.items()) {
    (void)value;
    if (key == "signup_status") {
      f.signup_status = static_cast<int>(int_of("signup_status", 0, 599));
      if (!j.contains("signup_code")) f.signup_code.clear();  // one that suits the new status
    } else if (key == "signup_message") {
      f.signup_message = str_of("signup_message");
    } else if (key == "signup_code") {
      f.signup_code = str_of("signup_code");
    } else if (key == "fail_uploads") {
      f.fail_uploads = static_cast<int>(int_of("fail_uploads", 0, 1000000));
    } else if (key == "fail_upload_status") {
      const auto s = int_of("fail_upload_status", 0, 599);
      // The 0 to 599 range is checked first, so 700 gives "out of range" while 404 gives this
      // narrower message.
      if (s != 409 && s != 413 && s != 500) {
        throw std::invalid_argument("fail_upload_status must be 409, 413 or 500");
      }
      f.fail_upload_status = static_cast<int>(s);
    } else if (key == "refuse_inserts") {
      f.refuse_inserts = static_cast<int>(int_of("refuse_inserts", 0, 1000000));
    } else if (key == "drop_upload_after_bytes") {
      f.drop_upload_after_bytes =
          int_of("drop_upload_after_bytes", -1, std::numeric_limits<std::int64_t>::max());
    } else if (key == "drop_download_after_bytes") {
      f.drop_download_after_bytes =
          int_of("drop_download_after_bytes", -1, std::numeric_limits<std::int64_t>::max());
    } else if (key == "drop_downloads") {
      // This count starts at 1, while the other counts allow 0.
      f.drop_downloads = static_cast<int>(int_of("drop_downloads", 1, 1000000));
    } else if (key == "drop_completion_reply") {
      if (!j.at(key).is_boolean()) {
        throw std::invalid_argument("drop_completion_reply must be true or false");
      }
      f.drop_completion_reply = j.at(key).get<bool>();
    } else if (key == "delay_ms") {
      f.delay_ms = static_cast<int>(int_of("delay_ms", 0, 600000));
    } else if (key != "require_email_confirmation" && key != "reset") {
      throw std::invalid_argument("unknown fault: " + key);
    }
  }
}

// Registers one handler for GET, POST and DELETE; each successful call answers 200 with the whole
// fault state plus require_email_confirmation.
void LocalBackend::Impl::add_fault_routes() {
  auto admin = [this](const httplib::Request& req, httplib::Response& res) {
    // Only this refusal is passed to record; the other replies of this handler are not.
    if (!es_loopback(req.remote_addr)) {
      set_json(res, 403, json{{"message", "faults are switched from loopback only"}});
      record(req, res, true);
      return;
    }
    // The lock is held until the handler returns, so the update and the state sent back form one
    // step for other users of mu.
    const Cerrado cerrado(mu);
    if (req.method == "DELETE") {
      // DELETE restores default faults but leaves require_confirmation unchanged.
      faults = Faults{};
    } else if (req.method == "POST") {
      // A malformed or too deeply nested body parses to a discarded value, which is not an object
      // and gets a 400 reply.
      const json body = parse_client_json(req.body);
      if (!body.is_object()) {
        set_json(res, 400, json{{"message", "body must be a JSON object"}});
        return;
      }
      try {
        // Works on a copy, so a rejected body changes neither faults nor require_confirmation.
        // With reset true the copy starts from defaults; for example, {"reset":true,"delay_ms":5}
        // leaves only the delay set.
        Faults next = body.value("reset", false) ? Faults{} : faults;
        apply_faults_json(next, body);
        if (body.contains("require_email_confirmation")) {
          if (!body["require_email_confirmation"].is_boolean()) {
            throw std::invalid_argument("require_email_confirmation must be true or false");
          }
          require_confirmation = body["require_email_confirmation"].get<bool>();
        }
        faults = next;
      } catch (const std::exception& e) {
        set_json(res, 400, json{{"message", e.what()}});
        return;
      }
    }
    json state = faults_to_json(faults);
    state["require_email_confirmation"] = require_confirmation;
    set_json(res, 200, state);
  };
  server->Get("/_velquin/faults", admin);
  server->Post("/_velquin/faults", admin);
  server->Delete("/_velquin/faults", admin);
}

// Returns a copy taken under the lock.
Faults LocalBackend::faults() const {
  const Cerrado cerrado(impl_->mu);
  return impl_->faults;
}

void LocalBackend::set_faults(const Faults& faults) {
  const Cerrado cerrado(impl_->mu);
  impl_->faults = faults;
}

void LocalBackend::reset_faults() { set_faults(Faults{}); }

// Takes the status as given, without the 0 to 599 check that the JSON route applies.
void LocalBackend::refuse_signups(int status, const std::string& message, const std::string& code) {
  const Cerrado cerrado(impl_->mu);
  impl_->faults.signup_status = status;
  impl_->faults.signup_message = message;
  impl_->faults.signup_code = code;
}

// The status is checked before locking, so a bad status leaves the faults untouched.
void LocalBackend::fail_next_uploads(int count, int status) {
  if (status != 409 && status != 413 && status != 500) {
    throw std::invalid_argument("upload failures are 409, 413 or 500");
  }
  const Cerrado cerrado(impl_->mu);
  impl_->faults.fail_uploads = count;
  impl_->faults.fail_upload_status = status;
}

void LocalBackend::refuse_next_inserts(int count) {
  const Cerrado cerrado(impl_->mu);
  impl_->faults.refuse_inserts = count;
}

void LocalBackend::drop_next_upload_after(std::int64_t bytes) {
  const Cerrado cerrado(impl_->mu);
  impl_->faults.drop_upload_after_bytes = bytes;
}

void LocalBackend::drop_next_completion_reply() {
  const Cerrado cerrado(impl_->mu);
  impl_->faults.drop_completion_reply = true;
}

void LocalBackend::drop_next_download_after(std::int64_t bytes, int count) {
  const Cerrado cerrado(impl_->mu);
  impl_->faults.drop_download_after_bytes = bytes;
  impl_->faults.drop_downloads = count;
}

void LocalBackend::set_reply_delay_ms(int ms) {
  const Cerrado cerrado(impl_->mu);
  impl_->faults.delay_ms = ms;
}

void LocalBackend::set_require_email_confirmation(bool on) {
  const Cerrado cerrado(impl_->mu);
  impl_->require_confirmation = on;
}

}  // namespace velquin::backend
