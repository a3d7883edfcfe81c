#pragma once

// The one place where a signed-in user's session lives. The service that signs in puts it here;
// every service that acts for that user shares this holder and renews the session in it, and
// the window reads it from here, so no stale copy survives a renewal.

#include "services/sesion.h"

#include <memory>
#include <mutex>
#include <optional>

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
  void poner(std::optional<Sesion> sesion) {
    std::lock_guard cerrojo(mutex_);
    sesion_ = std::move(sesion);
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
};

}  // namespace velquin
