#include "services/vault_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/sqlite_db.h"
#include "test_util.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using test::CaptureStdout;
using test::read_file;

constexpr const char* kDb = "boveda_local.db";

// Every test runs in a fresh working directory, where the vault keeps its file.
class VaultServiceTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::ScopedChdir cwd_{dir_.path()};
};

bool is_one_line(const std::string& s) { return !s.empty() && s.find('\n') == std::string::npos; }

TEST_F(VaultServiceTest, ConstructionCreatesTheFileAndAnEmptyTable) {
  VaultService vault;
  EXPECT_EQ(vault.db_path(), kDb);
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / kDb));
  EXPECT_TRUE(vault.obtener_historial().empty());
  VaultService again;  // an existing table is kept
  EXPECT_TRUE(again.obtener_historial().empty());
}

// The file removed while the program runs (by the user, or a cleaner): the history starts
// again empty and the next send is recorded.
TEST_F(VaultServiceTest, AFileRemovedMeanwhileStartsAnEmptyHistory) {
  VaultService vault;
  vault.registrar_envio("id-1", "a.txt", "2025-03-01 10:15");
  fs::remove(kDb);
  EXPECT_TRUE(vault.obtener_historial().empty());
  fs::remove(kDb);
  vault.registrar_envio("id-2", "b.txt", "2025-03-01 10:16");
  const std::vector<EntradaHistorial> expected = {{"id-2", "b.txt", "2025-03-01 10:16"}};
  EXPECT_EQ(vault.obtener_historial(), expected);
}

TEST_F(VaultServiceTest, ListsNewestFirstAndStoresNamesUnchanged) {
  VaultService vault;
  const std::string tricky = R"(o'brien "final"; DROP TABLE historial_envios;--.pdf)";
  vault.registrar_envio("id-2", "medio.txt", "2025-03-01 10:15");
  vault.registrar_envio("id-1", tricky, "2024-12-31 23:59");
  vault.registrar_envio("id-3", "nuevo.txt", "2025-03-01 10:16");

  const std::vector<EntradaHistorial> expected = {{"id-3", "nuevo.txt", "2025-03-01 10:16"},
                                                  {"id-2", "medio.txt", "2025-03-01 10:15"},
                                                  {"id-1", tricky, "2024-12-31 23:59"}};
  EXPECT_EQ(vault.obtener_historial(), expected);
  // Another instance on the same file sees the same rows.
  EXPECT_EQ(VaultService().obtener_historial(), expected);
}

TEST_F(VaultServiceTest, WipeLeavesNoTraceInTheFile) {
  VaultService vault;
  const std::vector<std::string> names = {"informe-confidencial-QX7.pdf", "nominas-2025-ZK3.xlsx",
                                          "contrato-privado-WM9.docx"};
  const std::vector<std::string> ids = {"6f1c2a9e-0d4b-4c1a-9e2f-1a2b3c4d5e6f",
                                        "7a2d3b0f-1e5c-4d2b-8f30-2b3c4d5e6f70",
                                        "8b3e4c1a-2f6d-4e3c-a041-3c4d5e6f7081"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    vault.registrar_envio(ids[i], names[i], "2025-03-01 10:1" + std::to_string(i));
  }
  const std::string before = read_file(kDb);
  for (const auto& name : names) ASSERT_NE(before.find(name), std::string::npos) << name;

  CaptureStdout capture;
  const bool ok = vault.limpiar_historial();
  EXPECT_EQ(capture.stop(), "");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(vault.obtener_historial().empty());

  ASSERT_TRUE(fs::is_regular_file(kDb)) << "the file stays";
  const std::string after = read_file(kDb);
  for (const auto& text : names) EXPECT_EQ(after.find(text), std::string::npos) << text;
  for (const auto& text : ids) EXPECT_EQ(after.find(text), std::string::npos) << text;

  // The table is still there, ready for the next send.
  vault.registrar_envio("id-nuevo", "siguiente.txt", "2025-03-02 09:00");
  EXPECT_EQ(vault.obtener_historial(),
            (std::vector<EntradaHistorial>{{"id-nuevo", "siguiente.txt", "2025-03-02 09:00"}}));
}

// The raw-bytes check above is not vacuous: with secure_delete off (the default of many SQLite
// builds, though not of Debian's), a plain DELETE leaves the name readable in the file.
TEST_F(VaultServiceTest, PlainDeleteWouldLeaveTheNameInTheFile) {
  VaultService vault;
  vault.registrar_envio("id-1", "informe-confidencial-QX7.pdf", "2025-03-01 10:15");
  {
    sqlite::Database db(kDb);
    db.exec("PRAGMA secure_delete = OFF");
    db.exec("DELETE FROM historial_envios");
  }
  EXPECT_TRUE(vault.obtener_historial().empty());
  EXPECT_NE(read_file(kDb).find("informe-confidencial-QX7.pdf"), std::string::npos);
}

TEST_F(VaultServiceTest, FailedWipeIsReportedAndKeepsTheEntries) {
  VaultService vault;
  vault.registrar_envio("id-1", "a.txt", "2025-03-01 10:15");
  {
    // A trigger that refuses deletions makes the wipe's statement fail.
    sqlite::Database db(kDb);
    db.exec(
        "CREATE TRIGGER no_borrar BEFORE DELETE ON historial_envios "
        "BEGIN SELECT RAISE(ABORT, 'borrado bloqueado'); END");
  }
  CaptureStdout capture;
  const bool ok = vault.limpiar_historial();
  const std::string out = capture.stop();
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "Error al limpiar la bóveda local: borrado bloqueado\n");
  EXPECT_EQ(vault.obtener_historial().size(), 1u);
}

TEST_F(VaultServiceTest, WipeOfAFileThatIsNotADatabaseFails) {
  VaultService vault;
  test::write_file(kDb, std::string(4096, 'x'));
  CaptureStdout capture;
  bool ok = true;
  EXPECT_NO_THROW(ok = vault.limpiar_historial());
  const std::string out = capture.stop();
  EXPECT_FALSE(ok);
  EXPECT_EQ(out.rfind("Error al limpiar la bóveda local: ", 0), 0u) << out;
  EXPECT_TRUE(is_one_line(out.substr(0, out.size() - 1))) << out;
}

TEST_F(VaultServiceTest, OtherFailuresReachTheCallerAsVaultError) {
  VaultService vault;
  vault.registrar_envio("id-1", "a.txt", "2025-03-01 10:15");
  try {
    vault.registrar_envio("id-1", "b.txt", "2025-03-01 10:16");
    FAIL() << "a repeated id must fail";
  } catch (const VaultError& e) {
    EXPECT_TRUE(is_one_line(e.what())) << e.what();
  }

  test::write_file(kDb, std::string(4096, 'x'));
  EXPECT_THROW((void)vault.obtener_historial(), VaultError);
  EXPECT_THROW(vault.registrar_envio("id-2", "c.txt", "2025-03-01 10:17"), VaultError);

  // A working directory where the file cannot be created: its name is taken by a directory.
  fs::remove(kDb);
  fs::create_directory(kDb);
  EXPECT_THROW(VaultService{}, VaultError);
}

// A second connection that holds the write lock makes an insert wait instead of failing at
// once with "database is locked". If the insert failed immediately, the future would be ready
// before the lock is released and get() would throw.
TEST_F(VaultServiceTest, WaitsForAnotherConnectionsLock) {
  VaultService vault;
  sqlite::Database other(kDb);
  other.exec("BEGIN IMMEDIATE");
  other.exec("INSERT INTO historial_envios VALUES ('id-otro', 'otro.txt', '2025-03-01 10:00')");

  auto insert = std::async(std::launch::async,
                           [&] { vault.registrar_envio("id-1", "a.txt", "2025-03-01 10:15"); });
  EXPECT_EQ(insert.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the insert did not wait for the lock";
  other.exec("COMMIT");
  EXPECT_NO_THROW(insert.get());
  EXPECT_EQ(vault.obtener_historial().size(), 2u);
}

}  // namespace
}  // namespace velquin
