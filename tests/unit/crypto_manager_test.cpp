#include "core/crypto_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/secure_random.h"
#include "package_opener.h"
#include "random_bytes.h"
#include "sin_saltar_permisos.h"
#include "test_util.h"
#include "tmpfs_solo_lectura.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using test::CaptureStdout;
using test::open_package;
using test::random_bytes;
using test::read_file;
using test::TempDir;
using test::write_file;

// The sealer reads in chunks of this size; sizes around it cross chunk boundaries.
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr const char* kKey = "Ab3dEf6hIj9kLm2n";  // 16 characters, like a drawn access key
constexpr const char* kDone = "Cifrado AES-256 completado en memoria local.\n";
constexpr const char* kGeneralPrefix = "Error durante el cifrado local: ";

// True when the output is exactly one general error line.
bool is_general_error_line(const std::string& out) {
  return out.rfind(kGeneralPrefix, 0) == 0 && out.size() > std::string(kGeneralPrefix).size() + 1 &&
         out.back() == '\n' && out.find('\n') == out.size() - 1;
}

struct Sealed {
  std::optional<std::string> path;
  std::string out;
};

Sealed seal(const std::string& path, const std::string& password) {
  CaptureStdout capture;
  Sealed r;
  EXPECT_NO_THROW(r.path = CryptoManager().cifrar_archivo(path, password));
  r.out = capture.stop();
  return r;
}

// The names in a folder.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class CryptoManagerTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(CryptoManagerTest, PackageOpensToTheFileByteForByte) {
  const std::vector<std::size_t> sizes = {0,
                                          1,
                                          15,
                                          16,
                                          17,
                                          511,
                                          512,
                                          513,
                                          kChunk - 1,
                                          kChunk,
                                          kChunk + 1,
                                          2 * kChunk,
                                          3 * kChunk + 7,
                                          7 * kChunk + 4096 + 3};
  for (std::size_t n : sizes) {
    SCOPED_TRACE("size " + std::to_string(n));
    const std::string file = dir_.file("datos-" + std::to_string(n) + ".bin");
    const std::string plain = random_bytes(n, static_cast<unsigned>(n));
    write_file(file, plain);

    const Sealed r = seal(file, kKey);
    ASSERT_EQ(r.path, file + ".vqn");
    EXPECT_EQ(r.out, kDone);
    const std::string package = read_file(*r.path);
    ASSERT_EQ(package.size(), n + 28);
    EXPECT_EQ(open_package(package, test::ascii_aes_key(kKey)), plain);
    EXPECT_EQ(read_file(file), plain) << "the chosen file must be left as it was";
  }
}

TEST_F(CryptoManagerTest, AnyChangedByteIsRefused) {
  const std::string file = dir_.file("informe.pdf");
  write_file(file, random_bytes(kChunk + 100, 7));
  const Sealed r = seal(file, kKey);
  ASSERT_TRUE(r.path);
  const std::string package = read_file(*r.path);
  const std::string key = test::ascii_aes_key(kKey);
  ASSERT_TRUE(open_package(package, key));

  const std::size_t n = package.size();
  struct Case {
    const char* where;
    std::size_t offset;
  };
  const Case cases[] = {{"nonce first", 0},          {"nonce last", 11},
                        {"ciphertext first", 12},    {"ciphertext middle", n / 2},
                        {"ciphertext last", n - 17}, {"tag first", n - 16},
                        {"tag last", n - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    std::string changed = package;
    changed[c.offset] = static_cast<char>(changed[c.offset] ^ 0x01);
    EXPECT_FALSE(open_package(changed, key));
  }
  EXPECT_FALSE(open_package(package.substr(0, n - 1), key)) << "truncated package";
  EXPECT_FALSE(open_package(package, test::ascii_aes_key("Ab3dEf6hIj9kLm2N"))) << "other key";
}

TEST_F(CryptoManagerTest, TwoSealingsDifferAndBothOpen) {
  const std::string file = dir_.file("a.txt");
  const std::string plain = "mismo contenido, misma clave";
  write_file(file, plain);
  const std::string key = test::ascii_aes_key(kKey);

  ASSERT_TRUE(seal(file, kKey).path);
  const std::string first = read_file(file + ".vqn");
  ASSERT_TRUE(seal(file, kKey).path);
  const std::string second = read_file(file + ".vqn");

  EXPECT_NE(first.substr(0, 12), second.substr(0, 12)) << "fresh nonce per sealing";
  EXPECT_NE(first, second);
  EXPECT_EQ(open_package(first, key), plain);
  EXPECT_EQ(open_package(second, key), plain);
}

TEST_F(CryptoManagerTest, ExistingPackageIsReplaced) {
  const std::string file = dir_.file("b.txt");
  write_file(file, "nuevo");
  write_file(file + ".vqn", std::string(10000, 'x'));
  const Sealed r = seal(file, kKey);
  ASSERT_TRUE(r.path);
  const std::string package = read_file(*r.path);
  EXPECT_EQ(package.size(), 5u + 28u);
  EXPECT_EQ(open_package(package, test::ascii_aes_key(kKey)), "nuevo");
}

// The key rule: pad with spaces to 32 characters, keep 32 characters, UTF-8, exactly 32 bytes.
TEST_F(CryptoManagerTest, KeyRule) {
  const std::string a31(31, 'a');
  const std::string a32(32, 'b');
  struct Case {
    const char* name;
    std::string password;
    std::optional<std::string> aes_key;  // nothing: the key cannot be used
  };
  const std::vector<Case> cases = {
      {"16 characters, padded with 16 spaces", kKey, std::string(kKey) + std::string(16, ' ')},
      {"empty, 32 spaces", "", std::string(32, ' ')},
      {"exactly 32", a32, a32},
      {"longer than 32 keeps the first 32", a32 + "XYZ", a32},
      {"accent after the 32nd character is cut off", a32 + "\xc3\xa9", a32},
      {"accent among 16 characters", "clave-con-acent\xc3\xa9", std::nullopt},
      {"31 letters and an accent: 32 characters, 33 bytes", a31 + "\xc3\xa9", std::nullopt},
      {"emoji among the first 32", "\xf0\x9f\x94\x92" + a31, std::nullopt},
      {"not UTF-8 (lone continuation byte)", "abc\x80", std::nullopt},
      {"not UTF-8 (overlong slash)", "abc\xc0\xaf", std::nullopt},
      {"not UTF-8 (surrogate)", "abc\xed\xa0\x80", std::nullopt},
      {"not UTF-8 after the 32nd character", a32 + "\xff", std::nullopt},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("k" + std::to_string(i++) + ".txt");
    write_file(file, "contenido");
    const Sealed r = seal(file, c.password);
    if (c.aes_key) {
      ASSERT_TRUE(r.path);
      EXPECT_EQ(r.out, kDone);
      EXPECT_EQ(open_package(read_file(*r.path), *c.aes_key), "contenido");
    } else {
      EXPECT_FALSE(r.path);
      EXPECT_TRUE(is_general_error_line(r.out)) << r.out;
      EXPECT_FALSE(fs::exists(file + ".vqn")) << "nothing may be written";
    }
  }
}

TEST_F(CryptoManagerTest, MissingFilePrintsTheNotFoundLine) {
  const std::string missing = dir_.file("no-existe.pdf");
  const Sealed r = seal(missing, kKey);
  EXPECT_FALSE(r.path);
  EXPECT_EQ(r.out, "Error: Archivo no encontrado en " + missing + "\n");
  EXPECT_FALSE(fs::exists(missing + ".vqn"));

  const std::string under_file = dir_.file("archivo") + "/dentro.pdf";
  write_file(dir_.file("archivo"), "x");
  EXPECT_EQ(seal(under_file, kKey).out, "Error: Archivo no encontrado en " + under_file + "\n");
}

TEST_F(CryptoManagerTest, KeyRuleComesBeforeTheExistenceTest) {
  const Sealed r = seal(dir_.file("no-existe.pdf"), "clave-con-acent\xc3\xa9");
  EXPECT_FALSE(r.path);
  EXPECT_TRUE(is_general_error_line(r.out)) << r.out;
}

TEST_F(CryptoManagerTest, DirectoryGetsTheGeneralErrorLine) {
  const std::string sub = dir_.file("carpeta");
  fs::create_directory(sub);
  const Sealed r = seal(sub, kKey);
  EXPECT_FALSE(r.path);
  EXPECT_TRUE(is_general_error_line(r.out)) << r.out;
  EXPECT_FALSE(fs::exists(sub + ".vqn"));
}

TEST_F(CryptoManagerTest, FifoIsRefusedAtOnce) {
  const std::string fifo = dir_.file("tuberia");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto result = std::async(std::launch::async, [&] { return seal(fifo, kKey); });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Unblock a reader stuck on the FIFO so the test can end, then fail.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    result.wait();
    FAIL() << "sealing a FIFO blocked";
  }
  const Sealed r = result.get();
  EXPECT_FALSE(r.path);
  EXPECT_TRUE(is_general_error_line(r.out)) << r.out;
}

TEST_F(CryptoManagerTest, FailuresToReadOrWriteGetTheGeneralErrorLine) {
  // A package name held by a directory cannot be replaced.
  const std::string blocked = dir_.file("c.txt");
  write_file(blocked, "abc");
  fs::create_directory(blocked + ".vqn");
  Sealed r = seal(blocked, kKey);
  EXPECT_FALSE(r.path);
  EXPECT_TRUE(is_general_error_line(r.out)) << r.out;
  EXPECT_TRUE(fs::is_directory(blocked + ".vqn"));

  // A regular file whose reading fails: this process's memory at address 0 gives EIO.
  const std::string mem = dir_.file("mem");
  fs::create_symlink("/proc/self/mem", mem);
  r = seal(mem, kKey);
  EXPECT_FALSE(r.path);
  EXPECT_TRUE(is_general_error_line(r.out)) << r.out;

  // Neither failure leaves a package or a partial file behind.
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"c.txt", "c.txt.vqn", "mem"}));
}

// A link under the package's name is replaced by the package; what it points at is untouched,
// whether that is the chosen file itself or any other file.
TEST_F(CryptoManagerTest, ALinkAtThePackagePathIsReplacedNotWrittenThrough) {
  const std::string victim = dir_.file("ajeno.txt");
  write_file(victim, "no me borres");
  for (const bool to_itself : {true, false}) {
    SCOPED_TRACE(to_itself ? "link to the chosen file" : "link to another file");
    const std::string file = dir_.file(to_itself ? "propio.txt" : "otro.txt");
    write_file(file, "contenido");
    fs::create_symlink(to_itself ? file : victim, file + ".vqn");

    const Sealed r = seal(file, kKey);
    ASSERT_EQ(r.path, file + ".vqn") << r.out;
    EXPECT_FALSE(fs::is_symlink(*r.path));
    EXPECT_EQ(open_package(read_file(*r.path), test::ascii_aes_key(kKey)), "contenido");
    EXPECT_EQ(read_file(file), "contenido");
    EXPECT_EQ(read_file(victim), "no me borres");
  }
}

// The held package is the one this sealing wrote, whatever later takes its name.
TEST_F(CryptoManagerTest, TheHeldPackageOutlivesItsName) {
  const std::string file = dir_.file("e.bin");
  const std::string plain = random_bytes(5000, 5);
  write_file(file, plain);
  std::optional<PaqueteSellado> first;
  {
    CaptureStdout capture;
    first = CryptoManager().sellar_archivo(file, kKey);
  }
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->sigue_en_su_ruta());
  const Sealed second = seal(file, "Zz9yXx8wVv7uTt6s");  // another send of the same file
  ASSERT_TRUE(second.path);
  EXPECT_FALSE(first->sigue_en_su_ruta());

  EXPECT_EQ(open_package(read_file(first->ruta_contenido()), test::ascii_aes_key(kKey)), plain);
  std::error_code ec;
  EXPECT_EQ(first->tamano(ec), plain.size() + 28);
  EXPECT_EQ(first->leer_inicio(512), read_file(first->ruta_contenido()).substr(0, 512));
  // Removing the first package leaves the second one's name alone.
  EXPECT_FALSE(first->borrar());
  EXPECT_EQ(open_package(read_file(file + ".vqn"), test::ascii_aes_key("Zz9yXx8wVv7uTt6s")), plain);
}

// Partial files that no sealing holds (a killed process) are removed by the next sealing of the
// same file; one still being written, other files' and anything that is not a plain file stay.
TEST_F(CryptoManagerTest, TheNextSealingRemovesLeftoversOfKilledOnes) {
  const std::string file = dir_.file("f.txt");
  write_file(file, "contenido");
  const std::string prefix = prefijo_parcial("f.txt.vqn");
  ASSERT_EQ(prefix.find(".vqn.parcial-"), prefix.size() - 13);
  const std::string dead = dir_.file(prefix + "Dead0001");
  const std::string alive = dir_.file(prefix + "Alive002");
  const std::string not_a_file = dir_.file(prefix + "Dir00003");
  const std::string other = dir_.file(prefijo_parcial("g.txt.vqn") + "Other004");
  for (const auto& p : {dead, alive, other}) write_file(p, std::string(100, 'x'));
  fs::create_directory(not_a_file);
  const int lock = ::open(alive.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // as a sealing in progress holds it

  ASSERT_TRUE(seal(file, kKey).path);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::is_directory(not_a_file));

  ::close(lock);  // its sealing ended without cleaning up
  ASSERT_TRUE(seal(file, kKey).path);
  EXPECT_FALSE(fs::exists(alive));
  EXPECT_TRUE(fs::exists(other));
}

// A package name near the longest a file name can be still gets a partial file name that fits.
TEST_F(CryptoManagerTest, LongNamesStillSeal) {
  const std::string file = dir_.file(std::string(251, 'n'));  // package name: 255 bytes
  write_file(file, "contenido");
  const Sealed r = seal(file, kKey);
  ASSERT_EQ(r.path, file + ".vqn") << r.out;
  EXPECT_EQ(names_in(dir_.path()).size(), 2u);
}

// A disk that fills up while the package is written, played by a file-size limit in a child
// process (the limit applies to the whole process).
TEST_F(CryptoManagerTest, FailedWriteNeverReportsSuccessAndLeavesNothing) {
  const std::string file = dir_.file("grande.bin");
  write_file(file, random_bytes(3 * kChunk, 3));
  const std::string out_file = fs::temp_directory_path() / ("salida-" + nuevo_uuid_v4());

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = kChunk + kChunk / 2;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const auto path = CryptoManager().cifrar_archivo(file, kKey);
    ::_exit(path ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a write past the limit was reported as success";
  const std::string out = read_file(out_file);
  fs::remove(out_file);
  EXPECT_TRUE(is_general_error_line(out)) << out;
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"grande.bin"});
}

// The same on a real full file system: a small tmpfs, where the system allows mounting one.
TEST_F(CryptoManagerTest, AFullFileSystemLeavesNoPackage) {
  const std::string mnt = dir_.file("pequeno");
  fs::create_directory(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};

  const std::string file = mnt + "/datos.bin";
  write_file(file, random_bytes(3 * kChunk, 9));  // fits, its package does not
  const Sealed r = seal(file, kKey);
  EXPECT_FALSE(r.path);
  EXPECT_TRUE(is_general_error_line(r.out)) << r.out;
  EXPECT_NE(r.out.find(std::strerror(ENOSPC)), std::string::npos) << r.out;
  EXPECT_EQ(names_in(mnt), std::set<std::string>{"datos.bin"});

  // With the space back, the same file seals.
  fs::resize_file(file, kChunk);
  EXPECT_TRUE(seal(file, kKey).path);
}

// A folder that may not be written is told apart from the other failures, so that the user can
// be told to send the file from a folder of their own: a read-only file system, or a folder
// without write permission. The line printed names the system's cause.
TEST_F(CryptoManagerTest, AFolderThatMayNotBeWrittenIsToldApart) {
  // A read-only tmpfs holding the file (skipped where nothing can be mounted).
  const std::string mnt = dir_.file("solo_lectura");
  fs::create_directory(mnt);
  const test::TmpfsSoloLectura solo_lectura(mnt, "acta.pdf", "acta");
  const bool montado = solo_lectura.montado();
  // A folder of mode 0555; root meets its bits only without the override (on this thread,
  // where the package is created).
  const std::string carpeta = dir_.file("sin_escritura");
  fs::create_directory(carpeta);
  write_file(carpeta + "/nomina.pdf", "nomina");
  fs::permissions(carpeta, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
  struct Restore {
    std::string at;
    ~Restore() { fs::permissions(at, fs::perms::owner_all); }
  } restore{carpeta};
  std::optional<test::SinSaltarPermisos> como_usuario;
  if (::geteuid() == 0) como_usuario.emplace();

  const struct {
    const char* que;
    std::string archivo;
    bool disponible;
    FalloSellado fallo;
    int err;  // the cause the line names; 0 for none checked
  } casos[] = {
      {"read-only file system", mnt + "/acta.pdf", montado, FalloSellado::carpeta_sin_escritura,
       EROFS},
      {"folder without write permission", carpeta + "/nomina.pdf",
       ::geteuid() != 0 || como_usuario->activo(), FalloSellado::carpeta_sin_escritura, EACCES},
      {"a file that is not there", dir_.file("no_esta.pdf"), true, FalloSellado::otro, 0},
      {"the package's name taken by a folder", dir_.file("bloqueado.pdf"), true, FalloSellado::otro,
       0},
  };
  write_file(dir_.file("bloqueado.pdf"), "x");
  fs::create_directory(dir_.file("bloqueado.pdf.vqn"));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    if (!c.disponible) {
      std::cout << "skipped here: " << c.que << std::endl;
      continue;
    }
    FalloSellado fallo = FalloSellado::carpeta_sin_escritura;  // overwritten by the call
    CaptureStdout capture;
    const auto paquete = CryptoManager().sellar_archivo(c.archivo, kKey, &fallo);
    const std::string out = capture.stop();
    EXPECT_FALSE(paquete);
    EXPECT_EQ(fallo, c.fallo);
    if (c.err != 0) {
      EXPECT_TRUE(is_general_error_line(out)) << out;
      EXPECT_NE(out.find(std::strerror(c.err)), std::string::npos) << out;
    }
  }
  // With the folder writable again the same file seals, and nothing is set.
  como_usuario.reset();
  fs::permissions(carpeta, fs::perms::owner_all);
  FalloSellado fallo = FalloSellado::carpeta_sin_escritura;
  CaptureStdout capture;
  EXPECT_TRUE(CryptoManager().sellar_archivo(carpeta + "/nomina.pdf", kKey, &fallo));
  (void)capture.stop();
  EXPECT_EQ(fallo, FalloSellado::otro);
}

// The receiving site opens packages with the browser's AES-GCM; Node's WebCrypto is the same
// interface and shares no code with the sealer.
TEST_F(CryptoManagerTest, OpensWithWebCrypto) {
  if (!test::node_available()) GTEST_SKIP() << "node with WebCrypto is not installed";
  for (std::size_t n : {std::size_t{0}, std::size_t{512}, kChunk + 5}) {
    SCOPED_TRACE("size " + std::to_string(n));
    const std::string file = dir_.file("web-" + std::to_string(n));
    const std::string plain = random_bytes(n, static_cast<unsigned>(n) + 11);
    write_file(file, plain);
    const std::string access_key = nueva_llave_acceso();
    const Sealed r = seal(file, access_key);
    ASSERT_TRUE(r.path);
    const std::string opened = dir_.file("web-abierto");
    ASSERT_TRUE(test::open_package_with_node(*r.path, access_key, opened));
    EXPECT_EQ(read_file(opened), plain);

    std::string changed = read_file(*r.path);
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x80);
    write_file(*r.path, changed);
    EXPECT_FALSE(test::open_package_with_node(*r.path, access_key, opened));
  }
}

}  // namespace
}  // namespace velquin
