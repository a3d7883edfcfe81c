// The transfer tab: file picks and the size limit, a whole send through the window against the
// local backend, copying, the audit dialog, failures, and the tab while a send runs.

#include "dashboard_test_fixture.h"
#include "kit/anillo_progreso.h"
#include "kit/boton.h"
#include "kit/caja.h"
#include "kit/campo_texto.h"
#include "kit/icono.h"
#include "package_opener.h"
#include "random_bytes.h"
#include "service_names.h"
#include "views/dashboard_audit_dialog.h"
#include "views/dashboard_figures.h"
#include "views/dashboard_palette.h"

#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QTableWidget>

#include <sqlite3.h>

#include <filesystem>

namespace velquin::test {
namespace {

using views::AnilloProgreso;
using views::Boton;
using views::Caja;
using views::CampoTexto;
using views::Icono;
namespace db = views::dashboard;
namespace fs = std::filesystem;
namespace mat = views::material;

// A file of `bytes` that takes no disk space (its content reads as zeros).
std::string archivo_disperso(const TempDir& dir, const std::string& nombre, std::uint64_t bytes) {
  const std::string ruta = dir.file(nombre);
  // Creating the file empty first truncates any earlier file of the same name, so resize_file
  // grows it from zero and the limit cases can reach LIMITE_BYTES + 1 without writing a gigabyte.
  write_file(ruta, "");
  fs::resize_file(ruta, bytes);
  return ruta;
}

// Opens the database at `db`, runs `sql` (one or more statements) and closes it. A failing ASSERT
// here returns from this helper only, not from the calling test.
void ejecutar_sql(const fs::path& db, const char* sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  // The unique_ptr closes the connection on every path out of the helper, including after a failed
  // EXPECT.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> con(raw, &sqlite3_close);
  char* error = nullptr;
  // SQLite's error text, when it sets one, goes into the failure message; otherwise an empty
  // string is streamed.
  EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
}

// Each accessor finds a widget by its object name through w<T> and reads one property, so the
// tests say what they check rather than where it lives.
class DashboardTransferTest : public DashboardTest {
 protected:
  // Opens the dashboard, then switches to the transfer tab through its menu button.
  void abrir_transferencia() {
    abrir();
    ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_transfer"))));
  }
  Boton* boton_enviar() { return w<Boton>(QStringLiteral("boton_enviar")); }
  QString nombre() { return w<QLabel>(QStringLiteral("texto_nombre_archivo"))->text(); }
  QString peso() { return w<QLabel>(QStringLiteral("texto_peso_archivo"))->text(); }
  bool tarjeta_visible() {
    return w<QWidget>(QStringLiteral("tarjeta_archivo_vista"))->isVisible();
  }
  bool placeholder_visible() { return w<QWidget>(QStringLiteral("drop_zone"))->isVisible(); }
  bool resultados_visibles() { return w<QWidget>(QStringLiteral("panel_resultados"))->isVisible(); }
  QString id() { return w<CampoTexto>(QStringLiteral("texto_id"))->text(); }
  QString llave() { return w<CampoTexto>(QStringLiteral("texto_llave"))->text(); }
  QString cuenta() { return w<QLabel>(QStringLiteral("txt_archivos_protegidos"))->text(); }
  // With no bar this returns an invalid QColor, so a comparison with a palette colour fails
  // instead of dereferencing null.
  QColor fondo_barra() { return ventana->barra() ? ventana->barra()->fondo() : QColor(); }

  // The tab can be used again: no ring, browsing and the lifetime list enabled.
  void expect_usable() {
    EXPECT_FALSE(enviando());
    EXPECT_TRUE(w<QWidget>(QStringLiteral("boton_seleccionar"))->isEnabled());
    EXPECT_TRUE(w<QComboBox>(QStringLiteral("opciones_tiempo"))->isEnabled());
    EXPECT_FALSE(w<QWidget>(QStringLiteral("progreso_subida"))->isVisible());
  }
};

TEST_F(DashboardTransferTest, StartsWithThePlaceholderAndTheButtonDisabled) {
  abrir_transferencia();
  EXPECT_TRUE(placeholder_visible());
  EXPECT_FALSE(tarjeta_visible());
  EXPECT_FALSE(boton_enviar()->isEnabled());
  EXPECT_FALSE(enviando());
  EXPECT_FALSE(resultados_visibles());
  EXPECT_EQ(w<QLabel>(QStringLiteral("subtext_status"))->text(),
            QStringLiteral("Máximo 1 GB por envío"));
  auto* vida = w<QComboBox>(QStringLiteral("opciones_tiempo"));
  EXPECT_EQ(vida->currentText(), QStringLiteral("24 Horas"));
  ASSERT_EQ(vida->count(), 3);
  const QStringList valores = {vida->itemData(0).toString(), vida->itemData(1).toString(),
                               vida->itemData(2).toString()};
  // Each entry carries its lifetime in hours as text: 168 is 7 × 24 for "7 Días".
  EXPECT_EQ(valores, (QStringList{"1", "24", "168"}));
  EXPECT_EQ(vida->itemText(0), QStringLiteral("1 Hora"));
  EXPECT_EQ(vida->itemText(2), QStringLiteral("7 Días"));
  // It draws its arrow, in the muted text colour, at its right end.
  const QImage imagen = vida->grab().toImage();
  // Scans a strip from 40 to 6 pixels before the right edge, over the full height, and counts
  // pixels that look like the arrow's ink.
  int tinta = 0;
  for (int x = imagen.width() - 40; x < imagen.width() - 6; ++x) {
    for (int y = 0; y < imagen.height(); ++y) {
      const QColor c = imagen.pixelColor(x, y);
      // A pixel counts when its red is within 24 of TEXT_MUTED's red, its green and blue are
      // within 16 of each other (a grey), and its red is above 90, so the darker background is not
      // counted.
      if (std::abs(c.red() - db::TEXT_MUTED.red()) < 24 && std::abs(c.green() - c.blue()) < 16 &&
          c.red() > 90) {
        ++tinta;
      }
    }
  }
  EXPECT_GT(tinta, 10) << "no arrow drawn";
}

TEST_F(DashboardTransferTest, PicksAreCheckedAgainstTheLimit) {
  abrir_transferencia();
  // 524288 bytes is half of 1048576, shown as "0.50 MB". One byte over the limit still rounds to
  // "1024.00 MB", so only the suffix and the disabled button tell the cases apart. The last case
  // rejects a file right after an accepted one.
  const struct {
    const char* archivo;
    std::uint64_t bytes;
    const char* peso;
    bool aceptado;
  } casos[] = {
      {"medio.bin", 524288, "0.50 MB", true},
      {"limite.bin", velquin::LIMITE_BYTES, "1024.00 MB", true},
      {"excede.bin", velquin::LIMITE_BYTES + 1, "1024.00 MB (Supera límite de 1 GB)", false},
      {"vacio.bin", 0, "0.00 MB", true},
      {"otra_vez_excede.bin", velquin::LIMITE_BYTES + 1, "1024.00 MB (Supera límite de 1 GB)",
       false},
  };
  // Every pick replaces the card in place; the placeholder never comes back between picks.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    ASSERT_TRUE(elegir(archivo_disperso(dir_, c.archivo, c.bytes)));
    EXPECT_EQ(nombre(), QString::fromUtf8(c.archivo));
    EXPECT_EQ(peso(), QString::fromUtf8(c.peso));
    EXPECT_EQ(boton_enviar()->isEnabled(), c.aceptado);
    EXPECT_TRUE(tarjeta_visible());
    EXPECT_FALSE(placeholder_visible());
    const auto* tarjeta = w<Caja>(QStringLiteral("tarjeta_archivo_vista"));
    const auto* icono = w<Icono>(QStringLiteral("icono_archivo"));
    // The card's border and the file icon switch between the accent palette and RED_400 on the
    // same accepted/rejected decision as the button.
    EXPECT_EQ(tarjeta->color_borde(), c.aceptado ? db::ACCENT : mat::RED_400);
    EXPECT_EQ(icono->color(), c.aceptado ? db::ACCENT_GLOW : mat::RED_400);
    // The check mark only for a file that can be sent.
    const auto* estado = w<Icono>(QStringLiteral("icono_estado_archivo"));
    EXPECT_EQ(estado->identificador(),
              c.aceptado ? QStringLiteral("CHECK_CIRCLE") : QStringLiteral("ERROR_OUTLINE"));
    EXPECT_EQ(estado->color(), c.aceptado ? mat::GREEN_400 : mat::RED_400);
  }
}

TEST_F(DashboardTransferTest, ACancelledDialogChangesNothing) {
  abrir_transferencia();
  // An empty list stands for a dialog closed without a choice.
  ASSERT_TRUE(elegir(QStringList{}));
  EXPECT_TRUE(placeholder_visible());
  EXPECT_FALSE(tarjeta_visible());
  EXPECT_FALSE(boton_enviar()->isEnabled());

  ASSERT_TRUE(elegir(archivo_disperso(dir_, "informe.pdf", 524288)));
  // A cancel after a pick leaves the earlier name, size and enabled button in place.
  ASSERT_TRUE(elegir(QStringList{}));
  EXPECT_EQ(nombre(), QStringLiteral("informe.pdf"));
  EXPECT_EQ(peso(), QStringLiteral("0.50 MB"));
  EXPECT_TRUE(boton_enviar()->isEnabled());
  // The earlier selection is still the one sent.
  ASSERT_TRUE(enviar());
  EXPECT_TRUE(resultados_visibles());
  // Exactly one object went up, named by the ID shown in the results.
  ASSERT_EQ(backend_->objects(kBucket).size(), 1u);
  EXPECT_EQ(backend_->objects(kBucket)[0].name, id().toStdString());
}

TEST_F(DashboardTransferTest, AFileThatCannotBeReadIsNamedSoAndCannotBeSent) {
  abrir_transferencia();
  // A path that does not exist still shows the card, with an error text in place of the name and
  // the error icon.
  ASSERT_TRUE(elegir(dir_.file("no_existe.txt")));
  EXPECT_EQ(nombre(), QStringLiteral("Error al leer archivo"));
  EXPECT_FALSE(boton_enviar()->isEnabled());
  EXPECT_TRUE(tarjeta_visible());
  EXPECT_EQ(w<Icono>(QStringLiteral("icono_estado_archivo"))->identificador(),
            QStringLiteral("ERROR_OUTLINE"));
}

TEST_F(DashboardTransferTest, AWholeSendThroughTheWindow) {
  abrir_transferencia();
  const std::string contenido = random_bytes(100000, 7);
  const std::string ruta = dir_.file("contrato firmado.pdf");
  write_file(ruta, contenido);

  ASSERT_TRUE(elegir(ruta));
  ASSERT_TRUE(enviar());
  expect_usable();
  // After a successful send the enabled button is cleared, the same way it is after a failure.
  EXPECT_FALSE(boton_enviar()->isEnabled());  // a new pick is needed for another send
  ASSERT_TRUE(resultados_visibles());

  // ID and key, the key masked until revealed.
  EXPECT_EQ(id().size(), 36);
  EXPECT_EQ(llave().size(), 16);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{16}$")).match(llave()).hasMatch());
  auto* campo_llave = w<CampoTexto>(QStringLiteral("texto_llave"));
  EXPECT_EQ(campo_llave->editor()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(campo_llave->editor()->isReadOnly());
  // The reveal control turns the masked field into plain text, while the field stays read-only.
  ASSERT_TRUE(pulsar(campo_llave->revelar()));
  EXPECT_EQ(campo_llave->editor()->echoMode(), QLineEdit::Normal);

  // Copy buttons: the clipboard and the bar.
  const struct {
    const char* boton;
    QString esperado;
    const char* barra;
  } copias[] = {
      {"boton_copiar_id", id(), "ID copiado al portapapeles"},
      {"boton_copiar_llave", llave(), "Llave copiado al portapapeles"},
      {"boton_copiar_web", pagina_local(), "Enlace web copiado al portapapeles"},
  };
  for (const auto& c : copias) {
    SCOPED_TRACE(c.boton);
    // The clipboard is cleared before each click, so text left from the previous entry cannot
    // satisfy the check.
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(pulsar(w<QAbstractButton>(QString::fromUtf8(c.boton))));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.esperado);
    EXPECT_EQ(texto_barra(*ventana), QString::fromUtf8(c.barra));
    // The accent background marks a success message; failures use RED and partial failures AMBER.
    EXPECT_EQ(fondo_barra(), db::ACCENT);
  }
  EXPECT_EQ(w<QLabel>(QStringLiteral("texto_web_url"))->text(), pagina_local());

  // What went up: one object named by the ID, which opens with the shown key.
  const auto objeto = backend_->object_bytes(kBucket, id().toStdString());
  ASSERT_TRUE(objeto.has_value());
  // The stored bytes open with the key the window shows and give back the original content, which
  // proves the shown key is the one used to seal.
  EXPECT_EQ(open_package(*objeto, ascii_aes_key(llave().toStdString())), contenido);
  ASSERT_EQ(backend_->rows(kTable).size(), 1u);
  // No file with the ".vqn" suffix is left beside the source after the send.
  EXPECT_FALSE(fs::exists(ruta + ".vqn"));

  // The audit dialog shows the Base64 of the package's first 512 bytes.
  auto* dialogo = w<db::DialogoAuditoria>(QStringLiteral("dialogo_prueba"));
  EXPECT_FALSE(dialogo->isVisible());
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_prueba_cifrado"))));
  EXPECT_TRUE(dialogo->isVisible());
  // 512 bytes is 170 full groups of three plus 2 bytes, so Base64 gives 171 × 4 = 684 characters,
  // with one '=' of padding. This needs a package of at least 512 bytes, which the 100000-byte
  // content ensures.
  const QString muestra =
      QString::fromLatin1(QByteArray::fromStdString(objeto->substr(0, 512)).toBase64());
  EXPECT_EQ(dialogo->muestra(), muestra);
  EXPECT_EQ(muestra.size(), 684);
  ASSERT_TRUE(pulsar(dialogo->boton_cerrar()));
  EXPECT_FALSE(dialogo->isVisible());
  // A click outside the dialog closes it too; one inside does not.
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_prueba_cifrado"))));
  // The card's centre lies inside the dialog's card; (5, 5) lies on the area around it.
  QTest::mouseClick(dialogo, Qt::LeftButton, {}, dialogo->tarjeta()->geometry().center());
  EXPECT_TRUE(dialogo->isVisible());
  QTest::mouseClick(dialogo, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(dialogo->isVisible());

  // The vault and the home figures were refreshed.
  auto* tabla = w<QTableWidget>(QStringLiteral("tabla_historial"));
  ASSERT_EQ(tabla->rowCount(), 1);
  EXPECT_EQ(tabla->item(0, 0)->text(), QStringLiteral("contrato firmado.pdf"));
  // The table shows the first 15 characters of the ID followed by "...".
  EXPECT_EQ(tabla->item(0, 1)->text(), id().left(15) + QStringLiteral("..."));
  // isVisibleTo is used because the vault tab is not on screen, where isVisible would be false
  // whatever the empty state did.
  EXPECT_FALSE(w<QWidget>(QStringLiteral("estado_vacio"))->isVisibleTo(tabla->parentWidget()));
  ASSERT_TRUE(pulsar(w<Boton>(QStringLiteral("menu_home"))));
  EXPECT_EQ(cuenta(), QStringLiteral("1"));
}

// The two link actions put the exact links on the clipboard: the page's address (the local
// backend's own, or the one VELQUIN_WEB_URL names, with "/" before '#' when it has no path) and a
// fragment whose values are percent-encoded as UTF-8, so that URLSearchParams reads '+' and
// spaces back as they were. Nothing of it is printed.
TEST_F(DashboardTransferTest, TheLinkActionsCopyTheExactLinks) {
  // Case 1 uses the local backend's page. Case 2 has no path, so "/" is added before '#'. Case 3
  // keeps its path as given. In the names, a space becomes %20, 'ñ' becomes its UTF-8 bytes
  // %C3%B1, '+' becomes %2B, and '~', '_', '-' and '.' stay as they are.
  const struct {
    const char* web_url;  // VELQUIN_WEB_URL; nullptr: not set
    const char* archivo;
    const char* nombre;  // as it must appear in the link
    QString pagina;      // what goes before '#'
  } casos[] = {
      {nullptr, "contrato firmado.pdf", "contrato%20firmado.pdf", pagina_local()},
      {"https://archivos.example.org", "Presupuesto año 2027+IVA.xlsx",
       "Presupuesto%20a%C3%B1o%202027%2BIVA.xlsx", QStringLiteral("https://archivos.example.org/")},
      {"https://archivos.example.org/recibir/", "ñandú & co=1#2;~_-.txt",
       "%C3%B1and%C3%BA%20%26%20co%3D1%232%3B~_-.txt",
       QStringLiteral("https://archivos.example.org/recibir/")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    // The variable is set or removed before the window opens for this case, so each case gets a
    // fresh window with its own address.
    if (c.web_url) {
      env_.set("VELQUIN_WEB_URL", c.web_url);
    } else {
      env_.unset("VELQUIN_WEB_URL");
    }
    abrir_transferencia();
    const std::string ruta = dir_.file(c.archivo);
    write_file(ruta, random_bytes(3000, 9));
    ASSERT_TRUE(elegir(ruta));
    // Capture starts before the send and stops only after both copies, so anything printed while
    // copying is checked too.
    CaptureStdout salida;
    ASSERT_TRUE(enviar());
    ASSERT_TRUE(resultados_visibles());
    const QString nombre = QString::fromUtf8(c.nombre);
    const struct {
      const char* boton;
      QString enlace;
      const char* barra;
    } copias[] = {
        {"boton_copiar_enlace_completo",
         c.pagina + QStringLiteral("#id=") + id() + QStringLiteral("&llave=") + llave() +
             QStringLiteral("&nombre=") + nombre,
         "Enlace completo copiado al portapapeles"},
        {"boton_copiar_enlace_sin_llave",
         c.pagina + QStringLiteral("#id=") + id() + QStringLiteral("&nombre=") + nombre,
         "Enlace sin llave copiado al portapapeles"},
    };
    for (const auto& copia : copias) {
      SCOPED_TRACE(copia.boton);
      QGuiApplication::clipboard()->clear();
      ASSERT_TRUE(pulsar(w<QAbstractButton>(QString::fromUtf8(copia.boton))));
      EXPECT_EQ(QGuiApplication::clipboard()->text(), copia.enlace);
      EXPECT_EQ(texto_barra(*ventana), QString::fromUtf8(copia.barra));
      EXPECT_EQ(fondo_barra(), db::ACCENT);
    }
    // The label shows the configured address as given, without the "/" that the links add in case
    // 2.
    EXPECT_EQ(w<QLabel>(QStringLiteral("texto_web_url"))->text(),
              c.web_url ? QString::fromUtf8(c.web_url) : pagina_local());
    const std::string impreso = salida.stop();
    // The key must not appear anywhere in what the send and the copies printed.
    EXPECT_EQ(impreso.find(llave().toStdString()), std::string::npos) << impreso;
  }
}

TEST_F(DashboardTransferTest, EachLifetimeReachesTheRegisteredRow) {
  abrir_transferencia();
  const std::string ruta = dir_.file("nota.txt");
  write_file(ruta, "hola");
  auto* vida = w<QComboBox>(QStringLiteral("opciones_tiempo"));
  QStringList ids;
  // Index 1 (24 hours) first, untouched; then 1 hour and 7 days.
  for (const auto& [indice, horas] : {std::pair{1, 24}, std::pair{0, 1}, std::pair{2, 168}}) {
    SCOPED_TRACE(horas);
    // The lifetime is chosen before the pick and the send, so the send reads the current choice.
    vida->setCurrentIndex(indice);
    ASSERT_TRUE(elegir(ruta));  // every send needs its own pick, even of the same file
    ASSERT_TRUE(boton_enviar()->isEnabled());
    ASSERT_TRUE(enviar());
    ASSERT_TRUE(resultados_visibles());
    // Each send gets a new ID, never one used by an earlier iteration.
    EXPECT_FALSE(ids.contains(id()));
    ids << id();
    bool encontrada = false;
    // Earlier iterations' rows are also in the table, so only the row with this ID is checked.
    for (const auto& fila : backend_->rows(kTable)) {
      if (fila.at("id").get<std::string>() != id().toStdString()) continue;
      encontrada = true;
      const auto creado = QDateTime::fromString(
          QString::fromStdString(fila.at("creado_en").get<std::string>()), Qt::ISODateWithMs);
      const auto expira = QDateTime::fromString(
          QString::fromStdString(fila.at("expira_en").get<std::string>()), Qt::ISODateWithMs);
      // The gap between creation and expiry is the lifetime in seconds: 24 h is 86400, 1 h is
      // 3600, 168 h is 604800.
      EXPECT_EQ(creado.secsTo(expira), horas * 3600LL);
    }
    EXPECT_TRUE(encontrada);
  }
  // All three sends show in the vault and in the home count.
  EXPECT_EQ(w<QTableWidget>(QStringLiteral("tabla_historial"))->rowCount(), 3);
  EXPECT_EQ(cuenta(), QStringLiteral("3"));
}

TEST_F(DashboardTransferTest, AFailedSendSaysWhyInOneSentenceAndPrintsTheDetail) {
  const struct {
    const char* caso;
    // Called after the pick and before the send, so the pick sees a good file and only the send
    // fails. It receives the path so the last case can delete the file.
    std::function<void(const std::string& ruta)> provocar;
    const char* mensaje;
    const char* detalle;  // in the diagnostic line on standard output
  } casos[] = {
      {"server error", [this](const std::string&) { backend_->fail_next_uploads(1, 500); },
       "Vaya, no se ha podido subir el paquete cifrado: el servidor ha tenido un fallo; vuelve a "
       "intentarlo en un rato.",
       "HTTP 500"},
      {"too large for the project",
       [this](const std::string&) { backend_->fail_next_uploads(1, 413); },
       "Vaya, no se ha podido subir el paquete cifrado: el archivo es demasiado grande para el "
       "proyecto del servidor.",
       "413"},
      {"duplicate refused", [this](const std::string&) { backend_->fail_next_uploads(1, 409); },
       "Vaya, no se ha podido subir el paquete cifrado: el servidor rechazó el paquete.", "409"},
      {"connection dropped", [this](const std::string&) { backend_->drop_next_upload_after(0); },
       "Vaya, no se ha podido subir el paquete cifrado: no hay conexión con el servidor; comprueba "
       "tu conexión a internet y vuelve a intentarlo.",
       "Fallo de conexión"},
      {"insert refused", [this](const std::string&) { backend_->refuse_next_inserts(1); },
       "Vaya, no se ha podido registrar el paquete en la nube: el servidor rechazó el paquete.",
       "No se pudo registrar el paquete"},
      {"file gone before sealing", [](const std::string& ruta) { fs::remove(ruta); },
       "Vaya, no se ha podido blindar el archivo: comprueba que sigue en su carpeta, que puedes "
       "leerlo y que queda espacio en el disco.",
       "No se pudo cifrar"},
  };
  // One window serves every case, so each case also proves the tab was left usable for the next.
  abrir_transferencia();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    // The file is written again on each pass, which also recreates it after the last case deletes
    // it.
    const std::string ruta = dir_.file("secreto.txt");
    write_file(ruta, random_bytes(4096, 3));
    ASSERT_TRUE(elegir(ruta));
    c.provocar(ruta);
    CaptureStdout salida;
    ASSERT_TRUE(enviar());
    const std::string impreso = salida.stop();
    EXPECT_EQ(texto_barra(*ventana), QString::fromUtf8(c.mensaje));
    // The bar gives one plain sentence; the technical detail (status code or stage) goes only to
    // standard output.
    EXPECT_NE(impreso.find(c.detalle), std::string::npos) << impreso;
    // Neither the user's token nor the project key reaches the diagnostic line.
    EXPECT_EQ(impreso.find(sesion_.access_token), std::string::npos);
    // "Bearer" checks that no authorization header value is printed, whatever token it carries.
    EXPECT_EQ(impreso.find("Bearer"), std::string::npos);
    EXPECT_EQ(fondo_barra(), mat::RED);
    expect_usable();
    // As after a success, a new pick is needed before the button enables again.
    EXPECT_FALSE(boton_enviar()->isEnabled());
    EXPECT_FALSE(resultados_visibles());
    EXPECT_EQ(w<QTableWidget>(QStringLiteral("tabla_historial"))->rowCount(), 0);
    EXPECT_EQ(cuenta(), QStringLiteral("0"));
    // No failure left a row in the remote table, in the vault table or in the home count.
    EXPECT_TRUE(backend_->rows(kTable).empty());
  }
  // After the failures a good send goes through.
  const std::string ruta = dir_.file("bueno.txt");
  write_file(ruta, "contenido");
  ASSERT_TRUE(elegir(ruta));
  ASSERT_TRUE(enviar());
  EXPECT_TRUE(resultados_visibles());
  EXPECT_EQ(cuenta(), QStringLiteral("1"));
}

TEST_F(DashboardTransferTest, AFailedHistoryWriteStillShowsTheIdAndKeyWithAnAmberBar) {
  abrir_transferencia();
  // The trigger aborts every insert into historial_envios in this database file, so only the local
  // history write fails while the upload and the remote registration go through.
  ejecutar_sql(dir_.path() / "boveda_local.db",
               "CREATE TRIGGER sin_historial BEFORE INSERT ON historial_envios "
               "BEGIN SELECT RAISE(ABORT, 'historial bloqueado'); END;");
  const std::string contenido = random_bytes(2000, 11);
  const std::string ruta = dir_.file("factura.pdf");
  write_file(ruta, contenido);
  ASSERT_TRUE(elegir(ruta));
  ASSERT_TRUE(enviar());
  expect_usable();
  ASSERT_TRUE(resultados_visibles());
  EXPECT_EQ(id().size(), 36);
  EXPECT_EQ(llave().size(), 16);
  // Amber rather than red or the accent colour marks a send that reached the server but was not
  // recorded locally.
  EXPECT_EQ(fondo_barra(), mat::AMBER);
  EXPECT_TRUE(texto_barra(*ventana).contains(QStringLiteral("historial local")))
      << texto_barra(*ventana).toStdString();
  const auto objeto = backend_->object_bytes(kBucket, id().toStdString());
  ASSERT_TRUE(objeto.has_value());
  EXPECT_EQ(open_package(*objeto, ascii_aes_key(llave().toStdString())), contenido);
  // Nothing reached the local history, so the vault table and the home count stay at zero.
  EXPECT_EQ(w<QTableWidget>(QStringLiteral("tabla_historial"))->rowCount(), 0);
  EXPECT_EQ(cuenta(), QStringLiteral("0"));
}

TEST_F(DashboardTransferTest, WhileASendRunsTheWindowRepaintsAndAPickWaitsForItsEnd) {
  abrir_transferencia();
  const std::string primero = dir_.file("grande.bin");
  // 4 << 20 is 4194304 bytes, the "4,0 MB" in the progress text.
  write_file(primero, random_bytes(4 << 20, 5));
  const std::string segundo = archivo_disperso(dir_, "siguiente.bin", 524288);
  ASSERT_TRUE(elegir(primero));
  // Each backend reply waits 700 ms, which keeps the send running long enough for the checks
  // below.
  backend_->set_reply_delay_ms(700);

  auto* anillo = w<AnilloProgreso>(QStringLiteral("cargando"));
  auto* progreso = w<QLabel>(QStringLiteral("progreso_subida"));
  ASSERT_TRUE(pulsar(boton_enviar()));
  ASSERT_TRUE(enviando());
  EXPECT_FALSE(boton_enviar()->isEnabled());
  // The ring keeps turning: the send runs off the GUI thread.
  const int antes = anillo->fotogramas();
  // More than 5 new frames within 5 s means the GUI thread's event loop keeps running during the
  // send.
  EXPECT_TRUE(esperar([&] { return anillo->fotogramas() > antes + 5; }, 5000));
  // The upload's progress shows next to the ring.
  EXPECT_TRUE(esperar([&] { return progreso->isVisible(); }, 20000));
  // The text uses a decimal comma: "Subiendo 1,2 de 4,0 MB", optionally followed by " · 3 MB/s" or
  // " · menos de 1 MB/s".
  EXPECT_TRUE(QRegularExpression(
                  QStringLiteral("^Subiendo \\d+,\\d de 4,0 MB( · (\\d+|menos de 1) MB/s)?$"))
                  .match(progreso->text())
                  .hasMatch())
      << progreso->text().toStdString();
  ASSERT_TRUE(enviando());

  // Browsing and the lifetime list stay usable; a pick updates the card at once ...
  EXPECT_TRUE(w<QComboBox>(QStringLiteral("opciones_tiempo"))->isEnabled());
  // The second file is picked while the first is still being sent.
  ASSERT_TRUE(elegir(segundo));
  EXPECT_EQ(nombre(), QStringLiteral("siguiente.bin"));
  EXPECT_EQ(peso(), QStringLiteral("0.50 MB"));
  // ... but enables sending only once the running send has ended.
  EXPECT_FALSE(boton_enviar()->isEnabled());
  // Waits up to 60 s for the running send to end; only then does the second pick enable the
  // button.
  ASSERT_TRUE(esperar([&] { return !enviando(); }, 60000));
  EXPECT_TRUE(boton_enviar()->isEnabled());
  ASSERT_TRUE(resultados_visibles());
  // The running send was of the first file.
  ASSERT_EQ(w<QTableWidget>(QStringLiteral("tabla_historial"))->rowCount(), 1);
  EXPECT_EQ(w<QTableWidget>(QStringLiteral("tabla_historial"))->item(0, 0)->text(),
            QStringLiteral("grande.bin"));
  // Its link names the file it sent, not the one picked meanwhile.
  ASSERT_TRUE(pulsar(w<QAbstractButton>(QStringLiteral("boton_copiar_enlace_sin_llave"))));
  // The link's name is taken from the file that was sent, not from the card, which now shows
  // siguiente.bin.
  EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("&nombre=grande.bin")))
      << QGuiApplication::clipboard()->text().toStdString();
}

}  // namespace
}  // namespace velquin::test
