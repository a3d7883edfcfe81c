#pragma once

// The password rule of the auth service, shared by sign-up and by the page that sets a new
// password from a recovery link: lengths in bytes, as the service counts them.

#include <cstddef>
#include <string_view>

namespace velquin::backend {

inline constexpr std::size_t kMinContrasena = 6;
inline constexpr std::size_t kMaxContrasena = 72;

// What is wrong with a password, checked in this order.
enum class FalloContrasena { ninguno, vacia, larga, corta };

[[nodiscard]] FalloContrasena fallo_contrasena(std::string_view contrasena);

}  // namespace velquin::backend
