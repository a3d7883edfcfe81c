// Renders every screen and state of the application offscreen, at the initial and at the
// minimum window size, into PNG files:  velquin_screenshots <folder>
//
// Each shot builds a fresh window, brings it into its state the way a user would (typing,
// clicking) and grabs the whole window. Sign-in calls go to a loopback server that holds them,
// so the busy state can be shot while the call is still running.

#include "gui_util.h"
#include "kit/anillo_progreso.h"
#include "kit/campo_texto.h"
#include "kit/fuentes.h"
#include "kit/traduccion_qt.h"
#include "screenshots_dashboard.h"
#include "servidor_retenido.h"
#include "test_util.h"
#include "views/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using velquin::test::ServidorRetenido;
using velquin::views::CampoTexto;
using velquin::views::VentanaPrincipal;
namespace vt = velquin::test;

constexpr const char* kFalloLogin =
    R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})";

struct Toma {
  std::string nombre;
  // Brings a window that main() has set up into the state to shoot. `servidor` holds sign-ins.
  std::function<void(VentanaPrincipal&, ServidorRetenido&)> preparar;
  bool sin_ajustes = false;   // shoot without SUPABASE_URL / SUPABASE_KEY
  bool sin_servidor = false;  // SUPABASE_URL names a port on which nothing listens
  // What the held server answers, to every request.
  int estado = 400;
  std::string cuerpo = kFalloLogin;
};

// Waits for the call's bar, then takes the focus off the fields so no caret blinks.
void esperar_barra(VentanaPrincipal& v) {
  (void)vt::esperar([&] { return !vt::texto_barra(v).isEmpty(); }, 30000);
  (void)vt::esperar_quieto(v);
}

void rellenar_login(VentanaPrincipal& v) {
  vt::escribir(vt::buscar<CampoTexto>(&v, QStringLiteral("input_email")),
               QStringLiteral("ana@example.com"));
  vt::escribir(vt::buscar<CampoTexto>(&v, QStringLiteral("input_pass")),
               QStringLiteral("no-es-esta"));
}

void pulsar_entrar(VentanaPrincipal& v, ServidorRetenido& s) {
  rellenar_login(v);
  (void)vt::clic(vt::buscar<QAbstractButton>(&v, QStringLiteral("boton_login_btn")));
  (void)vt::esperar([&] { return s.recibidas() >= 1; });
  auto* anillo = vt::buscar<velquin::views::AnilloProgreso>(&v, QStringLiteral("cargando"));
  const int antes = anillo ? anillo->fotogramas() : 0;
  (void)vt::esperar([&] { return anillo && anillo->fotogramas() > antes + 10; });
  // Nothing focused, so the shot does not depend on the caret's blink.
  v.pantalla()->setFocus();
}

std::vector<Toma> tomas() {
  return {
      {"login", [](VentanaPrincipal&, ServidorRetenido&) {}},
      {"login_busy", pulsar_entrar},
      {"login_error",
       [](VentanaPrincipal& v, ServidorRetenido& s) {
         pulsar_entrar(v, s);
         s.soltar();
         (void)vt::esperar([&] { return !vt::texto_barra(v).isEmpty(); });
         (void)vt::esperar_quieto(v);
       }},
      {"login_focus",
       [](VentanaPrincipal& v, ServidorRetenido&) {
         vt::escribir(vt::buscar<CampoTexto>(&v, QStringLiteral("input_email")),
                      QStringLiteral("ana@example.com"));
         vt::buscar<CampoTexto>(&v, QStringLiteral("input_pass"))->editor()->setFocus();
       }},
      {"login_focus_button",
       [](VentanaPrincipal& v, ServidorRetenido&) {
         rellenar_login(v);
         // Reached by Tab, as a keyboard user does: the ring shows, no caret blinks.
         vt::buscar<QWidget>(&v, QStringLiteral("boton_login_btn"))->setFocus(Qt::TabFocusReason);
       }},
      {"login_unreachable",
       [](VentanaPrincipal& v, ServidorRetenido&) {
         rellenar_login(v);
         (void)vt::clic(vt::buscar<QAbstractButton>(&v, QStringLiteral("boton_login_btn")));
         esperar_barra(v);
       },
       false, true},
      {"register_error",
       [](VentanaPrincipal& v, ServidorRetenido& s) {
         (void)vt::clic(vt::buscar<QAbstractButton>(&v, QStringLiteral("enlace_registro")));
         (void)vt::esperar_ruta(v, QStringLiteral("/register"));
         vt::escribir(vt::buscar<CampoTexto>(&v, QStringLiteral("input_email")),
                      QStringLiteral("ana@example.com"));
         vt::escribir(vt::buscar<CampoTexto>(&v, QStringLiteral("input_pass")),
                      QStringLiteral("abc"));
         vt::escribir(vt::buscar<CampoTexto>(&v, QStringLiteral("input_confirm")),
                      QStringLiteral("abc"));
         (void)vt::clic(vt::buscar<QAbstractButton>(&v, QStringLiteral("boton_registro_btn")));
         s.soltar();
         esperar_barra(v);
       },
       false, false, 422,
       R"({"code":422,"error_code":"weak_password","msg":"Password should be at least 6 )"
       R"(characters.","weak_password":{"reasons":["length"]}})"},
      {"register",
       [](VentanaPrincipal& v, ServidorRetenido&) {
         (void)vt::clic(vt::buscar<QAbstractButton>(&v, QStringLiteral("enlace_registro")));
         (void)vt::esperar_ruta(v, QStringLiteral("/register"));
       }},
      {"register_mismatch",
       [](VentanaPrincipal& v, ServidorRetenido&) {
         (void)vt::clic(vt::buscar<QAbstractButton>(&v, QStringLiteral("enlace_registro")));
         (void)vt::esperar_ruta(v, QStringLiteral("/register"));
         vt::escribir(vt::buscar<CampoTexto>(&v, QStringLiteral("input_email")),
                      QStringLiteral("ana@example.com"));
         vt::escribir(vt::buscar<CampoTexto>(&v, QStringLiteral("input_pass")),
                      QStringLiteral("secreto-1"));
         vt::escribir(vt::buscar<CampoTexto>(&v, QStringLiteral("input_confirm")),
                      QStringLiteral("secreto-2"));
         (void)vt::clic(vt::buscar<QAbstractButton>(&v, QStringLiteral("boton_registro_btn")));
         v.pantalla()->setFocus();
       }},
      {"login_recovery",
       [](VentanaPrincipal& v, ServidorRetenido&) {
         vt::escribir(vt::buscar<CampoTexto>(&v, QStringLiteral("input_email")),
                      QStringLiteral("ana@example.com"));
         (void)vt::clic(vt::buscar<QAbstractButton>(&v, QStringLiteral("boton_olvido")));
         // Reached by Tab, so the shot shows the button's ring and no caret.
         vt::buscar<QWidget>(&v, QStringLiteral("recuperacion_enviar"))
             ->setFocus(Qt::TabFocusReason);
       }},
      {"login_recovery_sent",
       [](VentanaPrincipal& v, ServidorRetenido& s) {
         vt::escribir(vt::buscar<CampoTexto>(&v, QStringLiteral("input_email")),
                      QStringLiteral("ana@example.com"));
         (void)vt::clic(vt::buscar<QAbstractButton>(&v, QStringLiteral("boton_olvido")));
         (void)vt::clic(vt::buscar<QAbstractButton>(&v, QStringLiteral("recuperacion_enviar")));
         s.soltar();
         auto* respuesta = vt::buscar<QWidget>(&v, QStringLiteral("recuperacion_respuesta"));
         (void)vt::esperar([respuesta] { return respuesta && respuesta->isVisible(); });
       }},
      {"startup_error", [](VentanaPrincipal&, ServidorRetenido&) {}, true},
      {"startup_error_refused",
       [](VentanaPrincipal& v, ServidorRetenido&) {
         vt::escribir(vt::buscar<CampoTexto>(&v, QStringLiteral("ajustes_url")),
                      QStringLiteral("http://proyecto.example.org"));
         vt::escribir(vt::buscar<CampoTexto>(&v, QStringLiteral("ajustes_clave")),
                      QStringLiteral("sb_publishable_0123456789abcdef"));
         (void)vt::clic(vt::buscar<QAbstractButton>(&v, QStringLiteral("ajustes_guardar")));
         vt::buscar<QWidget>(&v, QStringLiteral("ajustes_guardar"))->setFocus(Qt::TabFocusReason);
       },
       true},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  velquin::views::cargar_fuentes();
  (void)velquin::views::instalar_traduccion_qt();  // as the program does: Qt's dialogs in Spanish

  const QString carpeta =
      QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots"))
          .absolutePath();
  if (!QDir().mkpath(carpeta)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(carpeta));
    return 1;
  }
  // The history file goes into a scratch directory, never into the caller's.
  vt::TempDir trabajo;
  vt::ScopedChdir en_trabajo(trabajo.path());

  const QSize tamanos[] = {{1100, 700}, {900, 600}};
  int fallos = 0;
  for (const Toma& t : tomas()) {
    for (const QSize& tam : tamanos) {
      ServidorRetenido servidor(t.estado, t.cuerpo);
      if (t.sin_servidor) {
        qputenv("SUPABASE_URL", QByteArray::fromStdString(velquin::test::direccion_sin_servidor()));
        qputenv("SUPABASE_KEY", "velquin-screenshots-key");
      } else if (t.sin_ajustes) {
        qunsetenv("SUPABASE_URL");
        qunsetenv("SUPABASE_KEY");
      } else {
        qputenv("SUPABASE_URL", QByteArray::fromStdString(servidor.url()));
        qputenv("SUPABASE_KEY", "velquin-screenshots-key");
      }
      auto v = std::make_unique<VentanaPrincipal>();
      velquin::views::main(*v);
      v->resize(tam);
      v->show();
      (void)QTest::qWaitForWindowExposed(v.get());
      t.preparar(*v, servidor);
      // Pending layouts settle before the grab.
      (void)vt::esperar_quieto(*v);
      const QString archivo = QStringLiteral("%1/%2_%3x%4.png")
                                  .arg(carpeta, QString::fromStdString(t.nombre))
                                  .arg(tam.width())
                                  .arg(tam.height());
      if (!v->grab().save(archivo)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(archivo));
        ++fallos;
      } else {
        std::printf("%s\n", qPrintable(archivo));
      }
      servidor.soltar();
      v.reset();
      QTest::qWait(0);
    }
  }
  // The signed-in screen, against a local backend of its own.
  fallos += vt::tomar_dashboard(carpeta, {std::begin(tamanos), std::end(tamanos)});
  return fallos == 0 ? 0 : 1;
}
