// The texts the dashboard computes: file sizes, free space, header titles, shortened IDs.

#include "views/dashboard_figures.h"
#include "views/dashboard_palette.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_util.h"

namespace velquin::views::dashboard {
namespace {

// Each size is shown as bytes over 1048576 with two decimals, so 524288 gives 0.50 and 1572864
// gives 1.50. Sizes above LIMITE_BYTES are still written out in full: 5 GiB gives 5120.00 MB, and
// LIMITE_BYTES + 1 rounds back to 1024.00 MB.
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

// The byte limit is LIMITE_GB times 1024 cubed, so 1 × 1073741824.
TEST(TextoTamano, LimitIsOneGibibyte) {
  EXPECT_EQ(LIMITE_GB, 1);
  EXPECT_EQ(LIMITE_BYTES, 1073741824u);
}

// An empty optional is written as "-- GB". Any known value is bytes over 1073741824 with one
// decimal, so 13207024435 rounds to 12.3 and 1 TiB gives 1024.0.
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

// A small ext4 file system on a loop device with half of its blocks kept for root: what an
// unprivileged user may use and what is free differ by megabytes, and nothing else writes there.
class DiscoConReserva {
 public:
  // Makes an 8 MiB image and formats it with -m 50, so half of its blocks are kept for root, then
  // loop-mounts it. PATH is extended so that mkfs.ext4 is found in the sbin directories. montado_
  // is true only if every step of the && chain exits with 0, which needs the right to mount.
  DiscoConReserva() {
    const std::string imagen = dir_.file("disco.img");
    punto_ = dir_.file("montado");
    std::filesystem::create_directory(punto_);
    const std::string orden = "PATH=\"$PATH:/usr/sbin:/sbin\"; truncate -s 8M '" + imagen +
                              "' && mkfs.ext4 -q -F -m 50 '" + imagen + "' && mount -o loop '" +
                              imagen + "' '" + punto_ + "'";
    // Output is discarded. A failure anywhere leaves montado_ false, and the test turns that into
    // a skip.
    montado_ = std::system((orden + " >/dev/null 2>&1").c_str()) == 0;
  }
  ~DiscoConReserva() {
    // The detach is lazy, so it succeeds even if the mount is still busy. It runs before dir_ is
    // destroyed, so the mount point is gone before the temporary directory is removed.
    if (montado_) ::umount2(punto_.c_str(), MNT_DETACH);
  }
  // A copy would run the destructor twice and so unmount the same point twice.
  DiscoConReserva(const DiscoConReserva&) = delete;
  DiscoConReserva& operator=(const DiscoConReserva&) = delete;

  [[nodiscard]] bool montado() const noexcept { return montado_; }
  [[nodiscard]] const std::string& punto() const noexcept { return punto_; }

 private:
  // Declared first, so the directory exists when the constructor body asks it for paths.
  test::TempDir dir_;
  std::string punto_;
  bool montado_ = false;
};

// f_bfree counts the blocks that are free, including root's reserve, while f_bavail counts only
// those an unprivileged user may take. The helper must report the f_bavail figure.
TEST(EspacioLibre, CountsOnlyWhatAnUnprivilegedUserMayUse) {
  DiscoConReserva disco;
  if (!disco.montado()) GTEST_SKIP() << "cannot make and mount a loop file system here";
  struct statvfs info {};
  ASSERT_EQ(::statvfs(disco.punto().c_str(), &info), 0);
  const std::uint64_t libres = static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize;
  const std::uint64_t usables = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  // With -m 50 the reserve is about half of 8 MiB, so a gap of more than 1 MiB proves the two
  // counts really differ here.
  ASSERT_GT(libres, usables + (1u << 20)) << "the reserve does not show";

  const auto bytes = espacio_libre_bytes(QString::fromStdString(disco.punto()));
  ASSERT_TRUE(bytes.has_value());
  // An exact match is possible because nothing writes to this file system between the two queries.
  EXPECT_EQ(*bytes, usables) << "free blocks " << libres;
  EXPECT_LE(*bytes, libres);
  EXPECT_GT(*bytes, 0u);
}

// A path that does not exist makes the query fail. The empty result, when passed on to the text
// helper, becomes the dashes.
TEST(EspacioLibre, AQueryThatFailsGivesNothing) {
  EXPECT_FALSE(espacio_libre_bytes(QStringLiteral("/no/existe/velquin")).has_value());
  EXPECT_EQ(texto_espacio_libre(espacio_libre_bytes(QStringLiteral("/no/existe/velquin"))),
            QStringLiteral("-- GB"));
}

// Full case mapping can change the length: ß becomes SS. Accented letters keep their accent.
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

// Fifteen characters are kept and "..." is always added, even when the ID is shorter, so "corto"
// becomes "corto...".
TEST(IdCorto, FirstFifteenCharactersThenDots) {
  EXPECT_EQ(id_corto(QStringLiteral("3f2b8c1e-9a4d-4c2b-8e7f-0123456789ab")),
            QStringLiteral("3f2b8c1e-9a4d-4..."));
  EXPECT_EQ(id_corto(QStringLiteral("corto")), QStringLiteral("corto..."));
}

}  // namespace
}  // namespace velquin::views::dashboard
