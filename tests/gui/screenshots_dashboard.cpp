/*
 * Renders the dashboard in a list of named states at each requested window size and saves every
 * render as a PNG. tomar_dashboard starts one local backend and one confirmed user, then for every
 * Toma and size builds a new window signed in with that session, in a new temporary directory that
 * is also the working directory. It hands the Toma's preparar an Escena bundling the window,
 * backend and directory, grabs the window with its pop-ups and dialogs painted in, then runs the
 * Toma's despues and destroys the window. Backend settings such as reply delays outlive each
 * window, so the Tomas that change them reset them in despues. The return value counts the states
 * that could not be reached or saved.
 */
#include "screenshots_dashboard.h"

#include "gui_util.h"
#include "kit/anillo_progreso.h"
#include "kit/selector_archivos.h"
#include "local_backend_fixture.h"
#include "random_bytes.h"
#include "test_util.h"
#include "views/main_window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>
#include <QUrl>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velquin::test {

namespace {

using views::VentanaPrincipal;

// The window's grab with the open pop-ups (a drop-down's list, a tooltip) and dialogs painted
// where they lie over it: they are windows of their own and a window's grab leaves them out.
QPixmap con_ventanas_flotantes(QWidget& v) {
  // A window's grab holds only its own pixels. Pop-ups, tooltips and dialogs are separate
  // top-level windows and are drawn in afterwards.
  QPixmap imagen = v.grab();
  QPainter p(&imagen);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == &v || !w->isVisible()) continue;
    const Qt::WindowType tipo = w->windowType();
    // Other top-level kinds, such as another main window, are left out of the picture.
    if (tipo != Qt::Popup && tipo != Qt::ToolTip && tipo != Qt::Dialog) continue;
    // The offscreen screen (800 x 600) is smaller than the window and pushes a drop-down's
    // list aside: draw that one where a desktop shows it, under its box.
    const auto* lista = qobject_cast<const QComboBox*>(w->parentWidget());
    // A combo box's list goes 2 px under its box: a box at (100, 50) and 30 px high puts the list
    // at (100, 82). Other windows keep their real position, converted from screen to window
    // coordinates.
    const QPoint donde = lista ? lista->mapTo(&v, QPoint(0, lista->height() + 2))
                               : v.mapFromGlobal(w->mapToGlobal(QPoint(0, 0)));
    // Painted in topLevelWidgets() order, so later windows cover earlier ones where they overlap.
    p.drawPixmap(donde, w->grab());
  }
  return imagen;
}

// Holds references only. It must not outlive the window, backend or directory; in tomar_dashboard
// all four live within one loop pass.
struct Escena {
  VentanaPrincipal& v;
  LocalBackendFixture& backend;
  const TempDir& dir;

  // Finds a descendant of the window by object name through buscar.
  template <class T>
  T* w(const QString& nombre) {
    return buscar<T>(&v, nombre);
  }
  bool pulsar(const char* nombre) { return clic(w<QAbstractButton>(QString::fromLatin1(nombre))); }
  // Creates the file in the shot's temporary directory, replacing any earlier one with the same
  // name. With disperso the file is created empty and then resized, so its size is set without
  // generating that many random bytes.
  std::string archivo(const std::string& nombre, std::uint64_t bytes, bool disperso = false) {
    const std::string ruta = dir.file(nombre);
    if (disperso) {
      write_file(ruta, "");
      std::filesystem::resize_file(ruta, bytes);
    } else {
      write_file(ruta, random_bytes(bytes, 42));
    }
    return ruta;
  }
  // Installs a canned answer for the file selector, clicks the button, then clears the answer.
  // Clearing it lets a later shot such as file_dialog open the real dialog.
  bool elegir(const std::string& ruta) {
    const QStringList rutas{QString::fromStdString(ruta)};
    views::SelectorArchivos::responder_en_pruebas([rutas] { return rutas; });
    const bool ok = pulsar("boton_seleccionar");
    views::SelectorArchivos::responder_en_pruebas({});
    return ok;
  }
  // A visible ring is the sign that a send is running. A missing ring counts as not sending.
  bool enviando() {
    auto* anillo = w<views::AnilloProgreso>(QStringLiteral("cargando"));
    return anillo && anillo->isVisible();
  }
  bool enviar() {
    // Clicks send and waits up to 60 s for the ring to go. Returns false if either step fails.
    return pulsar("boton_enviar") && esperar([this] { return !enviando(); }, 60000);
  }
  // Scrolls the transfer tab so that `nombre` is in view, with `debajo` pixels below it.
  void mostrar(const char* nombre, int debajo = 40) {
    (void)esperar_quieto(v);  // the layout places what was just shown
    // Without the scroll area nothing is scrolled, and the shot shows the tab as laid out.
    if (auto* s = w<QScrollArea>(QStringLiteral("view_transfer_scroll"))) {
      s->ensureWidgetVisible(w<QWidget>(QString::fromLatin1(nombre)), 0, debajo);
    }
  }
  // The click's result is ignored; a tab that is not reached makes the later lookups or checks
  // fail.
  void transferencia() { (void)pulsar("menu_transfer"); }
  // Lets a bar raised by a step go before the shot.
  void sin_barra() {
    (void)esperar([this] { return texto_barra(v).isEmpty(); }, 6000);
  }
};

// nombre goes into the PNG's file name. When preparar returns false, no file is written and the
// shot counts as a failure. despues runs either way, before the window is destroyed.
struct Toma {
  const char* nombre;
  std::function<bool(Escena&)> preparar;
  std::function<void(Escena&)> despues = {};
  bool con_foco = false;  // keeps the keyboard focus the state set (no caret in these shots)
};

// Built anew on each call. The range-for in tomar_dashboard keeps the returned vector alive for
// the whole loop.
std::vector<Toma> tomas() {
  return {
      {"home", [](Escena&) { return true; }},
      {"transfer",
       [](Escena& e) {
         e.transferencia();
         return true;
       }},
      {"transfer_file",
       [](Escena& e) {
         e.transferencia();
         // 524288 bytes is 512 KiB.
         return e.elegir(e.archivo("Presupuesto 2027.pdf", 524288));
       }},
      {"transfer_long_name",
       [](Escena& e) {
         e.transferencia();
         return e.elegir(e.archivo(
             "Presupuesto definitivo de la reforma de la oficina central 2027.pdf", 524288));
       }},
      {"file_dialog",
       [](Escena& e) {
         e.transferencia();
         if (!e.pulsar("boton_seleccionar")) return false;
         auto* d = views::SelectorArchivos::de(&e.v)->dialogo();
         if (!esperar([d] { return d->isVisible(); }, 5000)) return false;
         // Sized 720 × 440 and centred on the window: a 1280 × 800 window puts its corner at (280,
         // 180) in window coordinates.
         d->resize(720, 440);
         d->move(e.v.mapToGlobal(QPoint((e.v.width() - 720) / 2, (e.v.height() - 440) / 2)));
         return true;
       },
       [](Escena& e) { views::SelectorArchivos::de(&e.v)->dialogo()->reject(); }},
      {"revoke_question",
       [](Escena& e) {
         e.transferencia();
         // Short-circuit: nothing is sent unless the choice succeeded, and the shot fails if
         // either step does.
         if (!e.elegir(e.archivo("contrato_firmado.pdf", 180000)) || !e.enviar()) return false;
         e.sin_barra();
         e.mostrar("resumen_envio");
         if (!e.pulsar("boton_revocar_resultado")) return false;
         // Opened with the focus on its safe answer, which the shot keeps.
         return esperar(
             [&e] {
               auto* d = buscar<QDialog>(&e.v, QStringLiteral("pregunta_revocar"), false);
               return d && d->isVisible();
             },
             5000);
       },
       [](Escena& e) {
         if (auto* d = buscar<QDialog>(&e.v, QStringLiteral("pregunta_revocar"), false)) {
           d->reject();
         }
       },
       true},
      {"transfer_over_limit",
       [](Escena& e) {
         e.transferencia();
         // 2^30 + 1 bytes, created sparse so the test does not write that much data.
         return e.elegir(e.archivo("copia_de_seguridad.tar", 1073741825, true));
       }},
      {"transfer_busy",
       [](Escena& e) {
         e.transferencia();
         // A 6 MiB file plus a 3 s reply delay keeps the send running long enough for the progress
         // label and ring to be captured.
         if (!e.elegir(e.archivo("fotos_boda.zip", 6 << 20))) return false;
         e.backend->set_reply_delay_ms(3000);
         if (!e.pulsar("boton_enviar")) return false;
         auto* progreso = e.w<QLabel>(QStringLiteral("progreso_subida"));
         if (!esperar([&] { return progreso->isVisible(); }, 20000)) return false;
         e.mostrar("cargando");
         // The ring has turned a dozen steps (about 0.2 s), as a user sees it while the send runs.
         auto* anillo = e.w<views::AnilloProgreso>(QStringLiteral("cargando"));
         const int antes = anillo->fotogramas();
         return esperar([&] { return anillo->fotogramas() >= antes + 12; }, 5000);
       },
       [](Escena& e) {
         (void)esperar([&] { return !e.enviando(); }, 60000);
         e.backend->set_reply_delay_ms(0);
       }},
      {"transfer_results",
       [](Escena& e) {
         e.transferencia();
         if (!e.elegir(e.archivo("contrato_firmado.pdf", 180000)) || !e.enviar()) return false;
         e.sin_barra();
         e.mostrar("panel_resultados");
         return true;
       }},
      {"audit_dialog",
       [](Escena& e) {
         e.transferencia();
         if (!e.elegir(e.archivo("contrato_firmado.pdf", 180000)) || !e.enviar()) return false;
         e.sin_barra();
         e.mostrar("panel_resultados");
         if (!e.pulsar("boton_prueba_cifrado")) return false;
         auto* dialogo = e.w<QWidget>(QStringLiteral("dialogo_prueba"));
         return dialogo && dialogo->isVisible();
       }},
      {"transfer_focus_copy",
       [](Escena& e) {
         e.transferencia();
         if (!e.elegir(e.archivo("contrato_firmado.pdf", 180000)) || !e.enviar()) return false;
         e.sin_barra();
         e.mostrar("panel_resultados");
         auto* copiar = e.w<QWidget>(QStringLiteral("boton_copiar_id"));
         if (!copiar) return false;
         // Focused as if reached by Tab. con_foco below stops tomar_dashboard from moving the
         // focus away before the grab.
         copiar->setFocus(Qt::TabFocusReason);
         return copiar->hasFocus();
       },
       {},
       true},
      {"transfer_link_copied",
       [](Escena& e) {
         e.transferencia();
         if (!e.elegir(e.archivo("contrato_firmado.pdf", 180000)) || !e.enviar()) return false;
         // No sin_barra here, so whatever bar is up after the copy click stays in the shot.
         e.mostrar("panel_resultados");
         return e.pulsar("boton_copiar_enlace_completo");
       }},
      {"transfer_failed",
       [](Escena& e) {
         e.transferencia();
         if (!e.elegir(e.archivo("informe.docx", 30000))) return false;
         // The backend is set to fail one upload with status 500, so the send ends in the failed
         // state.
         e.backend->fail_next_uploads(1, 500);
         return e.enviar();
       }},
      {"transfer_next_pick",
       [](Escena& e) {
         e.transferencia();
         if (!e.elegir(e.archivo("contrato_firmado.pdf", 180000)) || !e.enviar()) return false;
         e.sin_barra();
         return e.elegir(e.archivo("anexo_contrato.pdf", 90000));
       }},
      {"transfer_failed_file_gone",
       [](Escena& e) {
         e.transferencia();
         const std::string ruta = e.archivo("borrador.docx", 30000);
         if (!e.elegir(ruta)) return false;
         // The path was picked while the file existed and is removed before sending, so the send
         // meets a missing file.
         std::filesystem::remove(ruta);
         if (!e.enviar()) return false;
         e.mostrar("aviso_tarjeta");
         return true;
       }},
      {"transfer_failed_read_only",
       [](Escena& e) {
         e.transferencia();
         // A folder of mode 0555, as a read-only mount reads for any user; root gets the same
         // refusal from a read-only tmpfs where one can be mounted.
         const std::string carpeta = e.dir.file("solo_lectura");
         std::filesystem::create_directory(carpeta);
         const std::string ruta = carpeta + "/acta_junta.pdf";
         // Written to the on-disk folder; for root the tmpfs mount below hides it, which is why
         // the file is written again inside the mount.
         write_file(ruta, random_bytes(30000, 42));
         // Permission bits do not stop root, so root gets a tmpfs that is filled first and then
         // remounted read-only. A failed mount or remount fails the shot.
         if (::geteuid() == 0) {
           if (::mount("tmpfs", carpeta.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
             return false;
           write_file(ruta, random_bytes(30000, 42));
           if (::mount("tmpfs", carpeta.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
             return false;
         } else {
           // For other users, only read and execute are left for the owner: the file stays
           // readable but nothing new can be created in the folder.
           std::filesystem::permissions(
               carpeta, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         }
         if (!e.elegir(ruta) || !e.enviar()) return false;
         e.mostrar("aviso_tarjeta");
         return true;
       },
       [](Escena& e) {
         const std::string carpeta = e.dir.file("solo_lectura");
         // Detaches the mount for root, then restores every owner permission so the folder and its
         // contents can be removed afterwards.
         if (::geteuid() == 0) ::umount2(carpeta.c_str(), MNT_DETACH);
         std::filesystem::permissions(carpeta, std::filesystem::perms::owner_all);
       }},
      {"transfer_failed_copy_left",
       [](Escena& e) {
         e.transferencia();
         if (!e.elegir(e.archivo("grabacion_reunion.m4a", 5 << 20))) return false;
         e.backend->fail_next_uploads(1, 500);
         if (!e.enviar()) return false;
         e.sin_barra();  // the card says it after the bar has gone
         e.mostrar("aviso_tarjeta");
         // The card's delete-copy button has to be visible for the state to count as reached.
         return e.w<QWidget>(QStringLiteral("boton_borrar_copia"))->isVisible();
       }},
      {"transfer_retrying",
       [](Escena& e) {
         e.transferencia();
         // 20 MiB, so the upload is still running well after the cut at 3 MiB.
         if (!e.elegir(e.archivo("fotos_boda.zip", 20 << 20))) return false;
         // The first chunk is cut 3 MiB in; the offset query then takes 3 s to answer.
         e.backend->drop_next_upload_after(3 << 20);
         e.backend->set_reply_delay_ms(3000);
         if (!e.pulsar("boton_enviar")) return false;
         auto* progreso = e.w<QLabel>(QStringLiteral("progreso_subida"));
         // Waits up to 30 s for the progress label to report reconnecting, which only happens
         // after the cut.
         if (!esperar([&] { return progreso->text().startsWith(QStringLiteral("Reconectando")); },
                      30000)) {
           return false;
         }
         e.mostrar("cargando");
         return true;
       },
       [](Escena& e) {
         (void)esperar([&] { return !e.enviando(); }, 60000);
         e.backend->set_reply_delay_ms(0);
       }},
      {"transfer_folder",
       [](Escena& e) {
         e.transferencia();
         // An empty folder is picked in place of a file.
         std::filesystem::create_directory(e.dir.path() / "proyecto_final");
         return e.elegir((e.dir.path() / "proyecto_final").string());
       }},
      {"transfer_drag_over",
       [](Escena& e) {
         e.transferencia();
         auto* tarjeta = e.w<QWidget>(QStringLiteral("tarjeta_paso1"));
         QMimeData datos;
         // The URL names a file that need not exist: only the drag-enter event is delivered, and
         // no drop follows.
         datos.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/informe.pdf"))});
         QDragEnterEvent entrar(tarjeta->rect().center(), Qt::CopyAction, &datos, Qt::LeftButton,
                                Qt::NoModifier);
         QApplication::sendEvent(tarjeta, &entrar);
         // The state counts as reached only if the card accepts the drag.
         return entrar.isAccepted();
       },
       [](Escena& e) {
         // A matching leave event, so the card sees the drag end before teardown.
         QDragLeaveEvent salir;
         QApplication::sendEvent(e.w<QWidget>(QStringLiteral("tarjeta_paso1")), &salir);
       }},
      {"transfer_unreadable",
       [](Escena& e) {
         e.transferencia();
         // A path that is no regular file: its size cannot be read.
         return e.elegir(e.dir.file("ya_no_existe.pdf"));
       }},
      {"transfer_lifetime_open",
       [](Escena& e) {
         e.transferencia();
         auto* lista = e.w<QComboBox>(QStringLiteral("opciones_tiempo"));
         if (!lista) return false;
         // 160 px of room below the box, so the open list fits inside the grabbed area.
         e.mostrar("opciones_tiempo", 160);  // room for the open list below it
         lista->showPopup();
         // Waits up to 3 s for the combo box's list view to be shown.
         return esperar([lista] { return lista->view()->isVisible(); }, 3000);
       },
       [](Escena& e) {
         if (auto* lista = e.w<QComboBox>(QStringLiteral("opciones_tiempo"))) lista->hidePopup();
       }},
      {"transfer_failed_offline",
       [](Escena& e) {
         e.transferencia();
         if (!e.elegir(e.archivo("informe.docx", 30000))) return false;
         // The connection drops at the start of the upload.
         e.backend->drop_next_upload_after(0);
         return e.enviar();
       }},
      {"transfer_failed_too_big",
       [](Escena& e) {
         e.transferencia();
         if (!e.elegir(e.archivo("informe.docx", 30000))) return false;
         // The upload is answered with status 413 this time.
         e.backend->fail_next_uploads(1, 413);
         return e.enviar();
       }},
      {"account_menu",
       [](Escena& e) {
         if (!e.pulsar("avatar")) return false;
         auto* menu = e.w<QWidget>(QStringLiteral("menu_cuenta"));
         return menu && menu->isVisible();
       },
       {},
       true},
      {"signed_out",
       [](Escena& e) {
         if (!e.pulsar("avatar") || !e.pulsar("boton_cerrar_sesion")) return false;
         // Signing out has to land on /login for the state to count.
         return esperar_ruta(e.v, QStringLiteral("/login"));
       }},
      {"vault_empty", [](Escena& e) { return e.pulsar("menu_vault"); }},
      {"vault",
       [](Escena& e) {
         e.transferencia();
         // Three sends in a row, each waiting for the previous one to finish, so the vault lists
         // three entries.
         for (const char* n : {"nomina_enero.pdf", "escrituras_piso.pdf", "claves_wifi.txt"}) {
           if (!e.elegir(e.archivo(n, 20000)) || !e.enviar()) return false;
         }
         e.sin_barra();
         return e.pulsar("menu_vault");
       }},
      {"vault_detail",
       [](Escena& e) {
         e.transferencia();
         for (const char* n : {"nomina_enero.pdf", "escrituras_piso.pdf"}) {
           if (!e.elegir(e.archivo(n, 20000)) || !e.enviar()) return false;
         }
         e.sin_barra();
         if (!e.pulsar("menu_vault")) return false;
         // Selects the first row, then waits up to 10 s for the detail status to read "Activo".
         e.w<QTableWidget>(QStringLiteral("tabla_historial"))->selectRow(0);
         auto* estado = e.w<QLabel>(QStringLiteral("estado_paquete"));
         return esperar([estado] { return estado->text() == QStringLiteral("Activo"); }, 10000);
       }},
      {"transfer_results_summary",
       [](Escena& e) {
         e.transferencia();
         if (!e.elegir(e.archivo("contrato_firmado.pdf", 180000))) return false;
         auto* lista = e.w<QComboBox>(QStringLiteral("opciones_descargas"));
         if (!lista) return false;
         // Picks the combo box's third entry before sending, so the summary reflects a non-default
         // choice.
         lista->setCurrentIndex(2);
         if (!e.enviar()) return false;
         e.sin_barra();
         e.mostrar("resumen_envio");
         return true;
       }},
      {"vault_id_tooltip",
       [](Escena& e) {
         e.transferencia();
         if (!e.elegir(e.archivo("nomina_enero.pdf", 20000)) || !e.enviar()) return false;
         e.sin_barra();
         if (!e.pulsar("menu_vault")) return false;
         auto* tabla = e.w<QTableWidget>(QStringLiteral("tabla_historial"));
         (void)esperar_quieto(e.v);
         // The cell at row 0, column 1; its tooltip is shown at the cell's centre, converted to
         // screen coordinates.
         const QRect celda = tabla->visualItemRect(tabla->item(0, 1));
         QToolTip::showText(tabla->viewport()->mapToGlobal(celda.center()),
                            tabla->item(0, 1)->toolTip(), tabla->viewport());
         return esperar([] { return QToolTip::isVisible(); }, 3000);
       },
       [](Escena&) { QToolTip::hideText(); }},
      {"vault_id_copied",
       [](Escena& e) {
         e.transferencia();
         if (!e.elegir(e.archivo("nomina_enero.pdf", 20000)) || !e.enviar()) return false;
         e.sin_barra();
         if (!e.pulsar("menu_vault")) return false;
         auto* tabla = e.w<QTableWidget>(QStringLiteral("tabla_historial"));
         (void)esperar_quieto(e.v);
         const QRect celda = tabla->visualItemRect(tabla->item(0, 1));
         // A single click followed by a double click on the same cell. The state counts once any
         // bar appears, within 3 s.
         QTest::mouseClick(tabla->viewport(), Qt::LeftButton, {}, celda.center());
         QTest::mouseDClick(tabla->viewport(), Qt::LeftButton, {}, celda.center());
         return esperar([&e] { return !texto_barra(e.v).isEmpty(); }, 3000);
       }},
  };
}

}  // namespace

// Returns how many state and size pairs failed, 0 when every file was written. The backend and its
// user are shared by every shot.
int tomar_dashboard(const QString& carpeta, const std::vector<QSize>& tamanos) {
  int fallos = 0;
  LocalBackendFixture backend;
  // Done before any window is built.
  backend.export_settings();
  const Sesion sesion = backend.create_confirmed_user("ana@example.com", "secreto123");

  for (const Toma& t : tomas()) {
    for (const QSize& tam : tamanos) {
      // Destroyed in reverse order at the end of each pass: the window (already reset), then the
      // working directory is restored, then the temporary directory goes.
      TempDir dir;
      ScopedChdir en_dir(dir.path());
      auto v = std::make_unique<VentanaPrincipal>();
      views::main(*v);
      // The session is set before navigating, so the dashboard opens already signed in.
      v->set_sesion(sesion);
      v->go(QStringLiteral("/dashboard"));
      v->resize(tam);
      v->show();
      (void)QTest::qWaitForWindowExposed(v.get());
      Escena escena{*v, backend, dir};
      // Short-circuit: without a screen, preparar is not run and the shot fails.
      const bool listo = v->pantalla() != nullptr && t.preparar(escena);
      // Unless the Toma keeps its focus, the screen takes the focus, so no field shows a caret in
      // the shot.
      if (v->pantalla() && !t.con_foco) v->pantalla()->setFocus();
      (void)esperar_quieto(*v);
      // For example, carpeta "out", Toma "home" and size 1280 × 800 give
      // out/dashboard_home_1280x800.png.
      const QString archivo = QStringLiteral("%1/dashboard_%2_%3x%4.png")
                                  .arg(carpeta, QString::fromLatin1(t.nombre))
                                  .arg(tam.width())
                                  .arg(tam.height());
      if (!listo) {
        std::fprintf(stderr, "could not bring the dashboard into state %s\n", t.nombre);
        ++fallos;
      } else if (!con_ventanas_flotantes(*v).save(archivo)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(archivo));
        ++fallos;
      } else {
        // The path of each saved file is printed on stdout; failures go to stderr.
        std::printf("%s\n", qPrintable(archivo));
      }
      // Runs even when the state was not reached or the file was not saved, while the window still
      // exists.
      if (t.despues) t.despues(escena);
      v.reset();
      // Lets pending events, including deferred deletions, run before the next window is built.
      QTest::qWait(0);
    }
  }
  return fallos;
}

}  // namespace velquin::test
