#pragma once

// Texts the dashboard computes from figures: file sizes, free disk space, the header title and
// the shortened package ID of the history table.

#include "controllers/app_controller.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace velquin::views::dashboard {

// Largest file that may be sent, as the screen words it: the controller's limit in gigabytes.
inline constexpr int LIMITE_GB = static_cast<int>(velquin::LIMITE_BYTES >> 30);
static_assert(velquin::LIMITE_BYTES == std::uint64_t{LIMITE_GB} << 30,
              "the limit is worded in whole gigabytes");

// Bytes shown in MiB with two decimals and a point: 524288 -> "0.50 MB".
[[nodiscard]] QString texto_tamano(std::uint64_t bytes);

// Bytes of the file system holding `ruta` that an unprivileged user may still use (blocks
// reserved for the superuser are not counted), or nothing when the query fails.
[[nodiscard]] std::optional<std::uint64_t> espacio_libre_bytes(const QString& ruta);

// GiB with one decimal and " GB" ("12.3 GB"), or "-- GB" when the figure is unknown.
[[nodiscard]] QString texto_espacio_libre(std::optional<std::uint64_t> bytes);

// A menu entry's tooltip as the header shows it: upper case with full Unicode case mapping.
[[nodiscard]] QString titulo_cabecera(const QString& tooltip);

// First 15 characters of a package ID followed by "...".
[[nodiscard]] QString id_corto(const QString& id);

}  // namespace velquin::views::dashboard
