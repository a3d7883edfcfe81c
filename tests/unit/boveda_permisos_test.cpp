// The history file lists the names of the files sent: it and SQLite's side files are readable
// by their owner only, however the program's umask is set and whoever created the file first.

#include "base/sqlite_db.h"
#include "services/archivo_privado.h"
#include "services/vault_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_util.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDb = "boveda_local.db";

mode_t modo(const std::string& ruta) {
  struct stat info {};
  if (::stat(ruta.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : previa_(::umask(m)) {}
  ~ScopedUmask() { ::umask(previa_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previa_;
};

class BovedaPermisosTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::ScopedChdir cwd_{dir_.path()};
};

TEST_F(BovedaPermisosTest, ANewFileIsOwnerOnlyWhateverTheUmask) {
  for (const mode_t mascara : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mascara);
    fs::remove(kDb);
    ScopedUmask umask(mascara);
    VaultService vault;
    EXPECT_EQ(modo(kDb), 0600);
    vault.registrar_envio("id-1", "informe.pdf", "2025-03-01 10:15");
    EXPECT_EQ(modo(kDb), 0600);
  }
}

TEST_F(BovedaPermisosTest, AFileRemovedWhileRunningIsCreatedAgainOwnerOnly) {
  ScopedUmask umask(022);
  VaultService vault;
  fs::remove(kDb);
  // The send is recorded in a new file, as private as the first one.
  vault.registrar_envio("id-1", "informe.pdf", "2025-03-01 10:15");
  EXPECT_EQ(modo(kDb), 0600);
  EXPECT_EQ(VaultService().obtener_historial().size(), 1u);
  EXPECT_EQ(modo(kDb), 0600);
}

TEST_F(BovedaPermisosTest, AnExistingWiderFileIsNarrowedAndKeepsItsRows) {
  ScopedUmask umask(0);
  VaultService("boveda_local.db").registrar_envio("id-1", "informe.pdf", "2025-03-01 10:15");
  ::chmod(kDb, 0664);
  test::write_file(std::string(kDb) + "-journal", "");  // left by a program that was killed
  ::chmod((std::string(kDb) + "-journal").c_str(), 0644);

  VaultService vault;
  EXPECT_EQ(modo(kDb), 0600);
  EXPECT_EQ(modo(std::string(kDb) + "-journal"), 0600);
  ASSERT_EQ(vault.obtener_historial().size(), 1u);
  EXPECT_EQ(vault.obtener_historial()[0].nombre_archivo, "informe.pdf");
}

TEST_F(BovedaPermisosTest, SideFilesSQLiteMakesTakeTheFilesMode) {
  ScopedUmask umask(0);
  VaultService vault;
  {
    // A rollback journal lives while a write transaction is open.
    sqlite::Database otra(kDb, 5000);
    otra.exec("BEGIN IMMEDIATE");
    otra.exec("INSERT INTO historial_envios VALUES ('id-0', 'a.txt', '2025-01-01 00:00')");
    ASSERT_TRUE(fs::exists(std::string(kDb) + "-journal"));
    EXPECT_EQ(modo(std::string(kDb) + "-journal"), 0600);
    otra.exec("ROLLBACK");
  }
  {
    // A file another tool switched to write-ahead logging gets -wal and -shm beside it.
    sqlite::Database otra(kDb, 5000);
    otra.exec("PRAGMA journal_mode=WAL");
    // A read kept open holds the log, which the last connection to close would remove.
    otra.exec("BEGIN");
    otra.exec("SELECT count(*) FROM historial_envios");
    vault.registrar_envio("id-1", "informe.pdf", "2025-03-01 10:15");
    for (const char* sufijo : {"-wal", "-shm"}) {
      const std::string lateral = std::string(kDb) + sufijo;
      ASSERT_TRUE(fs::exists(lateral)) << lateral;
      EXPECT_EQ(modo(lateral), 0600) << lateral;
    }
  }
}

TEST_F(BovedaPermisosTest, LeavesWhatIsNotItsOwnRegularFileAlone) {
  // A folder under the name keeps its mode (SQLite then refuses it with its own error).
  fs::create_directory("carpeta");
  ::chmod("carpeta", 0755);
  asegurar_archivo_privado("carpeta");
  EXPECT_EQ(modo("carpeta"), 0755);
  EXPECT_THROW(VaultService("carpeta"), VaultError);
}

}  // namespace
}  // namespace velquin
