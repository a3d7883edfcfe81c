// The notice on the transfer tab's step-1 card and the upload's progress text: a failed send's
// sentence kept on the card, the sealed package it left deleted from there, files refused at
// pick time, and the amount, speed and retries shown beside the ring.

#include "dashboard_test_fixture.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/icono.h"
#include "lector_accesible.h"
#include "random_bytes.h"
#include "service_names.h"
#include "sin_saltar_permisos.h"
#include "tmpfs_solo_lectura.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_transfer_fallo.h"
#include "views/formato_progreso.h"

#include <QLabel>
#include <QRegularExpression>
#include <QThreadPool>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

namespace velquin::test {
namespace {

using views::Boton;
using views::Caja;
using views::Icono;
using views::dashboard::AvisoTarjeta;
namespace fs = std::filesystem;
namespace mat = views::material;
namespace db = views::dashboard;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1u << 20;

TEST(FormatoProgreso, AmountSpeedAndRetriesReadAsTheUserSeesThem) {
  const std::uint64_t gib = std::uint64_t{1} << 30;
  const struct {
    AvanceSubida avance;
    std::optional<double> ritmo;  // bytes per second
    const char* texto;
  } casos[] = {
      {{412 * kMiB, 1024 * kMiB}, 38.0 * kMiB, "Subiendo 412,0 de 1024,0 MB · 38 MB/s"},
      {{0, gib + 28}, std::nullopt, "Subiendo 0,0 de 1024,0 MB"},
      {{gib + 28, gib + 28}, std::nullopt, "Subiendo 1024,0 de 1024,0 MB"},
      // One decimal, rounded; whole MB/s, rounded, and something for a crawl.
      {{104858, 52428}, std::nullopt, "Subiendo 0,1 de 0,0 MB"},
      {{2 * kMiB - kMiB / 25, 3 * kMiB}, 37.5 * kMiB, "Subiendo 2,0 de 3,0 MB · 38 MB/s"},
      {{kMiB, 3 * kMiB}, 0.3 * kMiB, "Subiendo 1,0 de 3,0 MB · menos de 1 MB/s"},
      {{kMiB, 3 * kMiB}, 0.6 * kMiB, "Subiendo 1,0 de 3,0 MB · 1 MB/s"},
      // A retry under way says so, whatever the amount and the rate.
      {{5 * kMiB, 20 * kMiB, 2, 5}, 10.0 * kMiB, "Reconectando… intento 2 de 5"},
      {{0, 20 * kMiB, 1, 3}, std::nullopt, "Reconectando… intento 1 de 3"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(views::texto_progreso(c.avance, c.ritmo), QString::fromUtf8(c.texto)) << c.texto;
  }
  EXPECT_EQ(db::texto_copia_dejada(gib + 28),
            QStringLiteral("Se ha dejado una copia cifrada de 1024,0 MB junto al archivo"));
}

TEST(FormatoProgreso, TheRateIsTakenOverTheLastSecondsOnceItSpansOne) {
  views::MedidorRitmo m;
  const auto t0 = views::MedidorRitmo::Reloj::time_point{} + 100s;
  EXPECT_FALSE(m.bytes_por_segundo().has_value());
  m.anotar(t0, 0);
  m.anotar(t0 + 500ms, 10 * kMiB);
  EXPECT_FALSE(m.bytes_por_segundo().has_value());  // half a second says too little
  m.anotar(t0 + 1s, 20 * kMiB);
  EXPECT_DOUBLE_EQ(*m.bytes_por_segundo(), 20.0 * kMiB);
  // Later samples push the first ones out: the rate is that of the last few seconds.
  m.anotar(t0 + 5s, 100 * kMiB);
  EXPECT_DOUBLE_EQ(*m.bytes_por_segundo(), 20.0 * kMiB);
  m.anotar(t0 + 6s, 100 * kMiB);  // a stall brings it down
  EXPECT_LT(*m.bytes_por_segundo(), 20.0 * kMiB);
  m.reiniciar();
  EXPECT_FALSE(m.bytes_por_segundo().has_value());
}

class DashboardNoticeTest : public DashboardTest {
 protected:
  void abrir_transferencia() {
    abrir();
    ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_transfer"))));
  }
  AvisoTarjeta* aviso() { return w<AvisoTarjeta>(QStringLiteral("aviso_tarjeta")); }
  Boton* boton_borrar() { return w<Boton>(QStringLiteral("boton_borrar_copia")); }
  Boton* boton_enviar() { return w<Boton>(QStringLiteral("boton_enviar")); }
  QLabel* progreso() { return w<QLabel>(QStringLiteral("progreso_subida")); }

  // Picks a file of `bytes` random bytes and sends it with the next upload failing with 500.
  std::string enviar_con_fallo(const std::string& nombre, std::size_t bytes) {
    const std::string ruta = dir_.file(nombre);
    write_file(ruta, random_bytes(bytes, 4));
    EXPECT_TRUE(elegir(ruta));
    backend_->fail_next_uploads(1, 500);
    EXPECT_TRUE(enviar());
    return ruta;
  }

  // What the reader finds for the widget named `nombre`.
  NodoAccesible nodo(const QString& nombre) {
    const QList<NodoAccesible> nodos = lector_.recorrer(ventana.get());
    const NodoAccesible* n = buscar_nodo(nodos, nombre);
    return n ? *n : NodoAccesible{};
  }

  LectorAccesible lector_;
};

const QString kFalloServidor = QStringLiteral(
    "Vaya, no se ha podido subir el paquete cifrado: el servidor ha tenido un fallo; vuelve a "
    "intentarlo en un rato.");

TEST_F(DashboardNoticeTest, AFailedSendStaysOnTheCardAndItsSealedCopyIsDeletedFromThere) {
  abrir_transferencia();
  EXPECT_FALSE(aviso()->isVisible());
  const std::string original = random_bytes(3 * kMiB, 4);
  const std::string ruta = enviar_con_fallo("balance.ods", 3 * kMiB);
  const std::string paquete = ruta + ".vqn";

  // The bar, and the same sentence on the card, with the package the send left.
  EXPECT_EQ(texto_barra(*ventana), kFalloServidor);
  ASSERT_TRUE(aviso()->isVisible());
  EXPECT_EQ(aviso()->mensaje(), kFalloServidor);
  const auto* icono = w<Icono>(QStringLiteral("icono_aviso_tarjeta"));
  EXPECT_EQ(icono->identificador(), QStringLiteral("ERROR_OUTLINE"));
  EXPECT_EQ(icono->color(), mat::RED_400);
  ASSERT_TRUE(fs::exists(paquete));
  EXPECT_EQ(aviso()->linea_copia(),
            QStringLiteral("Se ha dejado una copia cifrada de 3,0 MB junto al archivo"));
  ASSERT_TRUE(boton_borrar()->isVisible());
  EXPECT_EQ(boton_borrar()->text(), QStringLiteral("Borrar la copia cifrada"));
  // A screen reader finds it as an alert named by the sentence.
  const NodoAccesible n = nodo(QStringLiteral("aviso_tarjeta"));
  EXPECT_EQ(n.rol, QAccessible::AlertMessage);
  EXPECT_EQ(n.nombre, kFalloServidor);
  EXPECT_NE(buscar_nodo(lector_.recorrer(ventana.get()), QStringLiteral("boton_borrar_copia")),
            nullptr);

  // The bar goes; the card keeps saying it.
  ASSERT_TRUE(esperar([&] { return texto_barra(*ventana).isEmpty(); }, 15000));
  EXPECT_TRUE(aviso()->isVisible());
  EXPECT_EQ(aviso()->mensaje(), kFalloServidor);

  ASSERT_TRUE(pulsar(boton_borrar()));
  ASSERT_TRUE(esperar([&] { return !boton_borrar()->isVisible(); }));
  EXPECT_FALSE(fs::exists(paquete));
  EXPECT_EQ(read_file(ruta).size(), original.size());  // the chosen file itself stays
  EXPECT_EQ(texto_barra(*ventana), QStringLiteral("Se ha borrado la copia cifrada."));
  EXPECT_EQ(ventana->barra()->fondo(), mat::GREEN);
  EXPECT_TRUE(aviso()->isVisible());
  EXPECT_TRUE(aviso()->linea_copia().isEmpty());

  // The next pick clears the notice.
  ASSERT_TRUE(elegir(ruta));
  EXPECT_FALSE(aviso()->isVisible());
  EXPECT_TRUE(boton_enviar()->isEnabled());

  // A failure that left no package says so without the line; the next send clears it.
  fs::remove(ruta);
  ASSERT_TRUE(enviar());
  ASSERT_TRUE(aviso()->isVisible());
  EXPECT_TRUE(aviso()->mensaje().startsWith(QStringLiteral("Vaya, no se ha podido blindar")))
      << aviso()->mensaje().toStdString();
  EXPECT_TRUE(aviso()->linea_copia().isEmpty());
  EXPECT_FALSE(boton_borrar()->isVisible());
  write_file(ruta, "de nuevo");
  ASSERT_TRUE(elegir(ruta));
  ASSERT_TRUE(enviar());
  EXPECT_FALSE(aviso()->isVisible());
}

TEST_F(DashboardNoticeTest, OnlyThePackageTheSendLeftIsDeleted) {
  abrir_transferencia();
  const std::string ruta = enviar_con_fallo("acta.pdf", 4096);
  const std::string paquete = ruta + ".vqn";
  ASSERT_TRUE(boton_borrar()->isVisible());
  // Something else has taken the package's name since: a link to another file.
  const std::string otro = dir_.file("otro.txt");
  write_file(otro, "no tocar");
  fs::remove(paquete);
  fs::create_symlink(otro, paquete);

  ASSERT_TRUE(pulsar(boton_borrar()));
  ASSERT_TRUE(esperar([&] { return !boton_borrar()->isVisible(); }));
  EXPECT_EQ(texto_barra(*ventana),
            QStringLiteral("No se ha borrado nada: acta.pdf.vqn ya no es la copia cifrada de este "
                           "envío."));
  EXPECT_TRUE(fs::is_symlink(paquete));
  EXPECT_EQ(read_file(otro), "no tocar");
}

// Keeps a file from being removed while it lives: immutable where this process may set that
// (root), else by a folder without write permission. Undone on destruction.
class NoBorrable {
 public:
  NoBorrable(std::string archivo, std::string carpeta)
      : archivo_(std::move(archivo)), carpeta_(std::move(carpeta)) {
    inmutable_ = marcar_inmutable(true);
    if (!inmutable_) {
      fs::permissions(carpeta_, fs::perms::owner_read | fs::perms::owner_exec);
      solo_lectura_ = true;
    }
  }
  ~NoBorrable() {
    if (inmutable_) (void)marcar_inmutable(false);
    if (solo_lectura_) fs::permissions(carpeta_, fs::perms::owner_all);
  }
  NoBorrable(const NoBorrable&) = delete;
  NoBorrable& operator=(const NoBorrable&) = delete;

 private:
  bool marcar_inmutable(bool si) {
    const int fd = ::open(archivo_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int banderas = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &banderas) == 0;
    if (ok) {
      banderas = si ? banderas | FS_IMMUTABLE_FL : banderas & ~FS_IMMUTABLE_FL;
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &banderas) == 0;
    }
    ::close(fd);
    return ok;
  }

  std::string archivo_;
  std::string carpeta_;
  bool inmutable_ = false;
  bool solo_lectura_ = false;
};

TEST_F(DashboardNoticeTest, AFailedDeletionSaysWhyAndCanBeTriedAgain) {
  abrir_transferencia();
  fs::create_directory(dir_.path() / "informes");
  const std::string ruta = enviar_con_fallo("informes/trimestre.pdf", 4096);
  const std::string paquete = ruta + ".vqn";
  ASSERT_TRUE(boton_borrar()->isVisible());
  {
    NoBorrable bloqueo(paquete, (dir_.path() / "informes").string());
    if (::unlink(paquete.c_str()) == 0) GTEST_SKIP() << "the package cannot be protected here";
    CaptureStdout salida;
    ASSERT_TRUE(pulsar(boton_borrar()));
    const QString fallo = QStringLiteral("No se ha podido borrar la copia cifrada: ");
    EXPECT_TRUE(esperar([&] { return texto_barra(*ventana).startsWith(fallo); }))
        << texto_barra(*ventana).toStdString();
    EXPECT_EQ(ventana->barra()->fondo(), mat::RED);
    EXPECT_NE(salida.stop().find("No se pudo borrar la copia cifrada"), std::string::npos);
    // The line and the button stay, for another try.
    EXPECT_TRUE(fs::exists(paquete));
    EXPECT_FALSE(aviso()->linea_copia().isEmpty());
    ASSERT_TRUE(esperar([&] { return boton_borrar()->isEnabled(); }));
  }
  ASSERT_TRUE(pulsar(boton_borrar()));
  ASSERT_TRUE(esperar([&] { return !boton_borrar()->isVisible(); }));
  EXPECT_FALSE(fs::exists(paquete));
}

TEST_F(DashboardNoticeTest, AFileTheUserMayNotReadIsRefusedAtPick) {
  abrir_transferencia();
  const std::string ruta = dir_.file("nominas.xlsx");
  write_file(ruta, std::string(524288, 'n'));
  fs::permissions(ruta, fs::perms::none);
  // Root reads any file; without the two capabilities that let it, it reads as a user does.
  std::optional<SinSaltarPermisos> como_usuario;
  if (::geteuid() == 0) {
    como_usuario.emplace();
    if (!como_usuario->activo()) GTEST_SKIP() << "running as root and cannot drop DAC override";
  }
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  ASSERT_LT(fd, 0) << "the file can still be read here";

  (void)lector_.tomar_alertas();
  ASSERT_TRUE(elegir(ruta));
  const QString motivo = QStringLiteral("No tienes permiso para leer este archivo.");
  ASSERT_TRUE(aviso()->isVisible());
  EXPECT_EQ(aviso()->mensaje(), motivo);
  EXPECT_FALSE(boton_borrar()->isVisible());
  EXPECT_FALSE(boton_enviar()->isEnabled());
  EXPECT_EQ(w<QLabel>(QStringLiteral("texto_nombre_archivo"))->text(),
            QStringLiteral("nominas.xlsx"));
  EXPECT_EQ(w<Caja>(QStringLiteral("tarjeta_archivo_vista"))->color_borde(), mat::RED_400);
  EXPECT_EQ(w<Icono>(QStringLiteral("icono_archivo"))->color(), mat::RED_400);
  EXPECT_EQ(w<Icono>(QStringLiteral("icono_estado_archivo"))->identificador(),
            QStringLiteral("ERROR_OUTLINE"));
  // Announced as an alert, like a bar, and read as one.
  EXPECT_EQ(lector_.tomar_alertas(), QStringList{motivo});
  EXPECT_EQ(nodo(QStringLiteral("aviso_tarjeta")).nombre, motivo);

  // Once it may be read, a new pick takes it.
  como_usuario.reset();
  fs::permissions(ruta, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(elegir(ruta));
  EXPECT_FALSE(aviso()->isVisible());
  EXPECT_TRUE(boton_enviar()->isEnabled());
  EXPECT_EQ(w<Caja>(QStringLiteral("tarjeta_archivo_vista"))->color_borde(), db::ACCENT);
}

// A send that fails at sealing says why on the card, and the card loses its check mark, since
// that file cannot be sent as it stands; a failure of the network leaves the file's check.
TEST_F(DashboardNoticeTest, ASealingFailureNamesItsCauseAndTakesTheCheckMarkAway) {
  abrir_transferencia();
  // A read-only file system holding a file (where a tmpfs can be mounted here).
  const std::string mnt = dir_.file("usb");
  fs::create_directory(mnt);
  const test::TmpfsSoloLectura solo_lectura(mnt, "acta.pdf", "acta");
  const bool montado = solo_lectura.montado();
  // A folder of mode 0555.
  const std::string carpeta = dir_.file("compartida");
  fs::create_directory(carpeta);
  write_file(carpeta + "/nomina.pdf", "nomina");
  const fs::perms r_x = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

  const QString kCarpeta = QStringLiteral(
      "Vaya, no se puede escribir en la carpeta del archivo: cópialo a una carpeta tuya, por "
      "ejemplo Documentos, y envíalo desde allí.");
  const QString kBlindar = QStringLiteral(
      "Vaya, no se ha podido blindar el archivo: comprueba que sigue en su carpeta, que puedes "
      "leerlo y que queda espacio en el disco.");
  enum class Causa { solo_lectura, sin_permiso, borrado, servidor };
  const struct {
    const char* que;
    Causa causa;
    std::string ruta;
    QString mensaje;
    const char* en_salida;  // in the line printed, or nullptr
    bool marca;             // the check mark stays
  } casos[] = {
      {"a read-only file system", Causa::solo_lectura, mnt + "/acta.pdf", kCarpeta,
       "Read-only file system", false},
      {"a folder without write permission", Causa::sin_permiso, carpeta + "/nomina.pdf", kCarpeta,
       "Permission denied", false},
      {"a file deleted after the pick", Causa::borrado, dir_.file("borrado.pdf"), kBlindar, nullptr,
       false},
      {"an upload the server refuses", Causa::servidor, dir_.file("informe.pdf"), kFalloServidor,
       nullptr, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    if (c.causa == Causa::solo_lectura && !montado) {
      std::cout << "skipped here: " << c.que << std::endl;
      continue;
    }
    if (c.causa == Causa::borrado || c.causa == Causa::servidor) write_file(c.ruta, "datos");
    ASSERT_TRUE(elegir(c.ruta));
    ASSERT_EQ(w<Icono>(QStringLiteral("icono_estado_archivo"))->identificador(),
              QStringLiteral("CHECK_CIRCLE"));
    if (c.causa == Causa::borrado) fs::remove(c.ruta);
    if (c.causa == Causa::servidor) backend_->fail_next_uploads(1, 500);
    std::optional<SinSaltarPermisos> como_usuario;
    if (c.causa == Causa::sin_permiso) {
      fs::permissions(carpeta, r_x);
      if (::geteuid() == 0) {
        // The sealing runs on a worker of the pool: with the pool emptied, the one started for
        // this send is started by this thread and inherits its capabilities.
        como_usuario.emplace();
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
        if (!como_usuario->activo()) {
          std::cout << "skipped here: " << c.que << std::endl;
          continue;
        }
      }
    }
    CaptureStdout salida;
    ASSERT_TRUE(enviar());
    const std::string impreso = salida.stop();
    como_usuario.reset();
    fs::permissions(carpeta, fs::perms::owner_all);

    EXPECT_EQ(texto_barra(*ventana), c.mensaje);
    ASSERT_TRUE(aviso()->isVisible());
    EXPECT_EQ(aviso()->mensaje(), c.mensaje);
    if (c.en_salida) {
      EXPECT_NE(impreso.find(c.en_salida), std::string::npos) << impreso;
    }
    const auto* estado = w<Icono>(QStringLiteral("icono_estado_archivo"));
    EXPECT_EQ(estado->identificador(),
              c.marca ? QStringLiteral("CHECK_CIRCLE") : QStringLiteral("ERROR_OUTLINE"));
    EXPECT_EQ(estado->color(), c.marca ? mat::GREEN_400 : mat::RED_400);
    EXPECT_EQ(w<Caja>(QStringLiteral("tarjeta_archivo_vista"))->color_borde(),
              c.marca ? db::ACCENT : mat::RED_400);
    EXPECT_EQ(w<Icono>(QStringLiteral("icono_archivo"))->color(),
              c.marca ? db::ACCENT_GLOW : mat::RED_400);
    // Nothing was left beside the file by a sealing that failed.
    if (!c.marca) {
      EXPECT_FALSE(fs::exists(c.ruta + ".vqn"));
    }
  }
}

// The local backend cuts the first chunk's connection 3 MiB in and answers every request 0.3 s
// late; the retry waits 1.5 s, long enough to be seen, then the upload goes on from what the
// server holds.
TEST_F(DashboardNoticeTest, WhileTheUploadRetriesTheProgressSaysSoAndThenGoesOnFromTheOffset) {
  env_.set("VELQUIN_UPLOAD_RETRY_DELAYS_MS", "1500,1500,1500,1500,1500");
  abrir_transferencia();
  const std::string ruta = dir_.file("video.mp4");
  write_file(ruta, random_bytes(20 * kMiB, 8));
  ASSERT_TRUE(elegir(ruta));
  backend_->drop_next_upload_after(3 * kMiB);
  backend_->set_reply_delay_ms(300);  // each chunk's reply is seen before the next
  ASSERT_TRUE(pulsar(boton_enviar()));

  QStringList textos;  // each text the progress showed, in order
  ASSERT_TRUE(esperar(
      [&] {
        const QString t = progreso()->isVisible() ? progreso()->text() : QString();
        if (!t.isEmpty() && (textos.isEmpty() || textos.back() != t)) textos << t;
        return !enviando();
      },
      60000));
  ASSERT_TRUE(w<QWidget>(QStringLiteral("panel_resultados"))->isVisible())
      << texto_barra(*ventana).toStdString();
  const qsizetype reintento = textos.indexOf(QStringLiteral("Reconectando… intento 1 de 5"));
  ASSERT_GE(reintento, 0) << textos.join(QStringLiteral(" | ")).toStdString();

  static const QRegularExpression kSubiendo(
      QStringLiteral(R"(^Subiendo (\d+),(\d) de 20,0 MB( · (\d+|menos de 1) MB/s)?$)"));
  double anterior = -1;
  bool despues = false;
  for (qsizetype i = 0; i < textos.size(); ++i) {
    if (i == reintento) continue;
    const QRegularExpressionMatch m = kSubiendo.match(textos[i]);
    ASSERT_TRUE(m.hasMatch()) << textos[i].toStdString();
    const double megas = m.captured(1).toDouble() + m.captured(2).toDouble() / 10;
    EXPECT_GE(megas, anterior) << textos[i].toStdString();  // never back to 0
    anterior = megas;
    if (i > reintento && !despues) {
      despues = true;
      EXPECT_GE(megas, 3.0) << "the figure resumes from the server's offset";
    }
  }
  EXPECT_TRUE(despues) << textos.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(backend_->objects(kBucket).size(), 1u);
}

}  // namespace
}  // namespace velquin::test
