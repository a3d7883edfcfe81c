/*
 * Builds the backend settings form and decides which start-up failures it can mend.
 * ajustes_remediables accepts a ConfigError for missing credentials, or for an invalid setting
 * only when problema_configuracion, run again on the current SUPABASE_URL and SUPABASE_KEY values,
 * names one of those two variables. Each of the form's two fields has a help line, kept on its
 * editor as the "ayuda" property, and an error line below it. guardar clears every error, requires
 * both fields, then calls guardar_configuracion and sends a refusal to the field whose variable
 * its message names.
 */
#include "views/formulario_ajustes.h"

#include "kit/accesibilidad.h"
#include "kit/boton.h"
#include "kit/campo_texto.h"
#include "kit/disposicion.h"
#include "kit/fuentes.h"
#include "kit/texto.h"
#include "services/configuracion_guardada.h"
#include "services/supabase_service.h"
#include "views/bienvenida.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include <cstdlib>
#include <string>
#include <utility>

namespace velquin::views {

using namespace bienvenida;

namespace {

constexpr int kAncho = 400;

const QString kEtiquetaUrl = QStringLiteral("Dirección del proyecto");
const QString kEtiquetaClave = QStringLiteral("Clave pública");

// An unset variable gives an empty string, the same as one set to nothing.
std::string del_entorno(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v ? std::string(v) : std::string();
}

// The start-up message without its "Error: " lead, for a line under a field.
QString sin_prefijo(const std::string& mensaje) {
  QString m = QString::fromStdString(mensaje);
  // 7 is the length of "Error: ", so a message "Error: x" becomes "x"; any other message is left
  // whole.
  if (m.startsWith(QStringLiteral("Error: "))) m.remove(0, 7);
  return m;
}

// Hidden and empty until mostrar_error fills it; its width matches the fields.
Parrafo* linea_error(const QString& nombre) {
  auto* p = new Parrafo(QString(), fuente(13, QFont::Bold), material::RED_400, kAncho, 1.3);
  p->setObjectName(nombre);
  p->hide();
  return p;
}

}  // namespace

bool ajustes_remediables(const std::exception& e) {
  // Any exception that is not a ConfigError cannot be mended by the form.
  const auto* config = dynamic_cast<const ConfigError*>(&e);
  if (!config) return false;
  if (config->causa() == CausaConfig::sin_credenciales) return true;
  // Any cause other than these two returns false without reading the environment.
  if (config->causa() != CausaConfig::ajuste_invalido) return false;
  // The same checks as at start-up, on the values the program was given.
  const std::string problema =
      problema_configuracion(del_entorno("SUPABASE_URL"), del_entorno("SUPABASE_KEY"));
  // Only a problem naming one of the two variables counts; one in any other setting leaves the
  // form unable to help.
  return problema.find("SUPABASE_URL") != std::string::npos ||
         problema.find("SUPABASE_KEY") != std::string::npos;
}

FormularioAjustes::FormularioAjustes(std::function<void()> al_guardar, QWidget* parent)
    : QWidget(parent), al_guardar_(std::move(al_guardar)) {
  setObjectName(QStringLiteral("formulario_ajustes"));
  auto* l = columna(this, 8);

  l->addWidget(
      texto(QStringLiteral("Conecta Velquin con tu proyecto"), 16, material::WHITE, QFont::Bold), 0,
      Qt::AlignHCenter);
  l->addSpacing(4);

  OpcionesCampo op = campo_bienvenida(kAncho);
  op.etiqueta = kEtiquetaUrl;
  op.icono = QStringLiteral("LINK_ROUNDED");
  url_ = new CampoTexto(op);
  url_->setObjectName(QStringLiteral("ajustes_url"));
  l->addWidget(url_, 0, Qt::AlignHCenter);
  auto* ayuda_url = new Parrafo(QStringLiteral("https://<proyecto>.supabase.co, o "
                                               "http://127.0.0.1:<puerto> para el servidor local"),
                                fuente(12), TEXT_MUTED, kAncho);
  l->addWidget(ayuda_url, 0, Qt::AlignHCenter);
  // Stored on the editor so limpiar_errores can restore it as the accessible description once an
  // error message has replaced it.
  url_->editor()->setProperty("ayuda", ayuda_url->text());
  error_url_ = linea_error(QStringLiteral("ajustes_url_error"));
  l->addWidget(error_url_, 0, Qt::AlignHCenter);
  l->addSpacing(4);

  op.etiqueta = kEtiquetaClave;
  op.icono = QStringLiteral("KEY_ROUNDED");
  // op is reused from the address field, so the key field keeps its width and style; only the
  // label, the icon and password mode change.
  op.contrasena = true;
  clave_ = new CampoTexto(op);
  clave_->setObjectName(QStringLiteral("ajustes_clave"));
  l->addWidget(clave_, 0, Qt::AlignHCenter);
  auto* ayuda_clave = new Parrafo(QStringLiteral("La clave anon o publishable del proyecto, nunca "
                                                 "la de servicio (service_role)"),
                                  fuente(12), TEXT_MUTED, kAncho);
  l->addWidget(ayuda_clave, 0, Qt::AlignHCenter);
  clave_->editor()->setProperty("ayuda", ayuda_clave->text());
  error_clave_ = linea_error(QStringLiteral("ajustes_clave_error"));
  l->addWidget(error_clave_, 0, Qt::AlignHCenter);
  l->addSpacing(10);

  guardar_ = boton_relleno(QStringLiteral("Guardar y continuar"),
                           QStringLiteral("ARROW_FORWARD_ROUNDED"), ACCENT, material::WHITE);
  guardar_->setObjectName(QStringLiteral("ajustes_guardar"));
  guardar_->tamano(kAncho, 48);
  l->addWidget(guardar_, 0, Qt::AlignHCenter);
  error_general_ = linea_error(QStringLiteral("ajustes_error"));
  // Unlike the two field lines, the general line is centred under the button.
  error_general_->set_alineacion(Qt::AlignHCenter);
  l->addWidget(error_general_, 0, Qt::AlignHCenter);

  // The address the program was given, to be corrected. The key is typed (pasted) again: the
  // form never puts a key back into a field, so a refused service key is not kept on show.
  url_->setText(QString::fromStdString(del_entorno("SUPABASE_URL")));

  connect(guardar_, &QAbstractButton::clicked, this, &FormularioAjustes::guardar);
  // Besides hiding the empty error lines, this gives each editor its help line as accessible
  // description for the first time.
  limpiar_errores();
}

void FormularioAjustes::limpiar_errores() {
  // Each line's text is cleared as well as hidden, so no old message lingers for a reader.
  for (Parrafo* p : {error_url_, error_clave_, error_general_}) {
    p->hide();
    p->setText(QString());
  }
  // Each field is described by its help line again.
  for (CampoTexto* c : {url_, clave_}) {
    c->editor()->setAccessibleDescription(c->editor()->property("ayuda").toString());
  }
}

void FormularioAjustes::mostrar_error(CampoTexto* campo, const QString& texto) {
  // Any other campo, null included, writes to the general line under the button.
  Parrafo* p = campo == url_ ? error_url_ : campo == clave_ ? error_clave_ : error_general_;
  p->setText(texto);
  p->show();
  // With a null campo the focus stays where it is; the message is only announced.
  if (campo) {
    // Read out with the field, and the field ready to be corrected.
    campo->editor()->setAccessibleDescription(texto);
    campo->editor()->setFocus(Qt::OtherFocusReason);
  }
  anunciar(p, QAccessible::Alert);
}

void FormularioAjustes::guardar() {
  limpiar_errores();
  // Trimmed before the checks, so a field of spaces counts as empty; the trimmed values are what
  // gets saved.
  const std::string url = url_->text().trimmed().toStdString();
  const std::string clave = clave_->text().trimmed().toStdString();
  // The address is checked first: with both fields empty, only its error shows.
  if (url.empty()) {
    mostrar_error(url_, kEtiquetaUrl + QStringLiteral(": escribe la dirección de tu proyecto."));
    return;
  }
  if (clave.empty()) {
    mostrar_error(clave_, kEtiquetaClave + QStringLiteral(": escribe la clave pública del "
                                                          "proyecto."));
    return;
  }
  // The start-up checks and the writing of ".env" in the working folder.
  const ResultadoGuardado r = guardar_configuracion(url, clave);
  switch (r.estado) {
    case EstadoGuardado::guardada:
      // With an empty al_guardar_ a successful save leaves the form as it is.
      if (al_guardar_) al_guardar_();
      return;
    case EstadoGuardado::no_valida:
      // The key is looked for before the address, so a message naming both goes under the key
      // field.
      if (r.mensaje.find("SUPABASE_KEY") != std::string::npos) {
        mostrar_error(clave_, kEtiquetaClave + QStringLiteral(": ") + sin_prefijo(r.mensaje));
      } else if (r.mensaje.find("SUPABASE_URL") != std::string::npos) {
        mostrar_error(url_, kEtiquetaUrl + QStringLiteral(": ") + sin_prefijo(r.mensaje));
      } else {
        mostrar_error(nullptr, QString::fromStdString(r.mensaje));
      }
      return;
    case EstadoGuardado::no_escrita:
      // A failure to write the file goes under the button with its message unchanged.
      mostrar_error(nullptr, QString::fromStdString(r.mensaje));
      return;
  }
}

}  // namespace velquin::views
