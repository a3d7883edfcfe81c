#pragma once

// The one place where a signed-in user's session lives. The service that signs in puts it here;
// every service that acts for that user shares this holder and renews the session in it, and
// the window reads it from here, so no stale copy survives a renewal.

#include "services/sesion.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velquin {

// Any thread, also at once: reads and writes are serialised inside.
class TitularSesion {
 public:
  TitularSesion() = default;
  explicit TitularSesion(std::optional<Sesion> sesion) : sesion_(std::move(sesion)) {}
  TitularSesion(const TitularSesion&) = delete;
  TitularSesion& operator=(const TitularSesion&) = delete;

  // A copy of the session as it stands now.
  [[nodiscard]] std::optional<Sesion> leer() const {
    std::lock_guard cerrojo(mutex_);
    return sesion_;
  }
  // Nothing once the holder is closed.
  void poner(std::optional<Sesion> sesion) {
    std::lock_guard cerrojo(mutex_);
    if (cerrado_) return;
    sesion_ = std::move(sesion);
  }
  // Signing out: the session goes, its tokens overwritten in place first, and from then on the
  // holder takes no session, so that a renewal still under way on a worker cannot put one back.
  void cerrar() {
    std::lock_guard cerrojo(mutex_);
    cerrado_ = true;
    if (!sesion_) return;
    for (std::string* token : {&sesion_->access_token, &sesion_->refresh_token}) {
      volatile char* bytes = token->data();
      for (std::size_t i = 0; i < token->size(); ++i) bytes[i] = 0;
    }
    sesion_.reset();
  }
  [[nodiscard]] bool cerrado() const {
    std::lock_guard cerrojo(mutex_);
    return cerrado_;
  }
  // Held while one service renews the session: a refresh token is good for one renewal only,
  // so a second service that finds the token renewed meanwhile uses the new one instead.
  [[nodiscard]] std::unique_lock<std::mutex> turno_renovacion() {
    return std::unique_lock(renovacion_);
  }

 private:
  mutable std::mutex mutex_;
  std::mutex renovacion_;
  std::optional<Sesion> sesion_;
  bool cerrado_ = false;
};

}  // namespace velquin
