// The texts the dashboard computes: file sizes, free space, header titles, shortened IDs.

#include "views/dashboard_figures.h"
#include "views/dashboard_palette.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace velquin::views::dashboard {
namespace {

TEST(TextoTamano, MebibytesWithTwoDecimalsAndAPoint) {
  const struct {
    std::uint64_t bytes;
    const char* texto;
  } casos[] = {
      {0, "0.00 MB"},
      {524288, "0.50 MB"},
      {1048576, "1.00 MB"},
      {5242, "0.00 MB"},  // 0.004999 rounds down
      {5243, "0.01 MB"},  // 0.005000 rounds up
      {1572864, "1.50 MB"},
      {LIMITE_BYTES, "1024.00 MB"},
      {LIMITE_BYTES + 1, "1024.00 MB"},
      {5ULL * 1024 * 1024 * 1024, "5120.00 MB"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(texto_tamano(c.bytes), QString::fromUtf8(c.texto)) << c.bytes;
}

TEST(TextoTamano, LimitIsOneGibibyte) {
  EXPECT_EQ(LIMITE_GB, 1);
  EXPECT_EQ(LIMITE_BYTES, 1073741824u);
}

TEST(EspacioLibre, GibibytesWithOneDecimalOrDashesWhenUnknown) {
  const struct {
    std::optional<std::uint64_t> bytes;
    const char* texto;
  } casos[] = {
      {std::nullopt, "-- GB"},         {0, "0.0 GB"},
      {1073741824, "1.0 GB"},          {13207024435ULL, "12.3 GB"},  // 12.30000...
      {1099511627776ULL, "1024.0 GB"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(texto_espacio_libre(c.bytes), QString::fromUtf8(c.texto));
  }
}

TEST(EspacioLibre, CountsOnlyWhatAnUnprivilegedUserMayUse) {
  const auto bytes = espacio_libre_bytes(QStringLiteral("."));
  ASSERT_TRUE(bytes.has_value());
  struct statvfs info {};
  ASSERT_EQ(::statvfs(".", &info), 0);
  // Within what the file system had free for everyone, reserved blocks included.
  EXPECT_LE(*bytes, static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize);
  EXPECT_GT(*bytes, 0u);
}

TEST(EspacioLibre, AQueryThatFailsGivesNothing) {
  EXPECT_FALSE(espacio_libre_bytes(QStringLiteral("/no/existe/velquin")).has_value());
  EXPECT_EQ(texto_espacio_libre(espacio_libre_bytes(QStringLiteral("/no/existe/velquin"))),
            QStringLiteral("-- GB"));
}

TEST(TituloCabecera, FullUnicodeUpperCase) {
  const struct {
    const char* tooltip;
    const char* titulo;
  } casos[] = {
      {"Panel Principal", "PANEL PRINCIPAL"},
      {"Kordane (Blindaje)", "KORDANE (BLINDAJE)"},
      {"Mi Bóveda", "MI BÓVEDA"},
      {"straße", "STRASSE"},  // one letter becomes two
  };
  for (const auto& c : casos) {
    EXPECT_EQ(titulo_cabecera(QString::fromUtf8(c.tooltip)), QString::fromUtf8(c.titulo));
  }
}

TEST(IdCorto, FirstFifteenCharactersThenDots) {
  EXPECT_EQ(id_corto(QStringLiteral("3f2b8c1e-9a4d-4c2b-8e7f-0123456789ab")),
            QStringLiteral("3f2b8c1e-9a4d-4..."));
  EXPECT_EQ(id_corto(QStringLiteral("corto")), QStringLiteral("corto..."));
}

}  // namespace
}  // namespace velquin::views::dashboard
