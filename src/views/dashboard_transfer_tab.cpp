// Transfer tab: pick one file, check its size, choose a lifetime, seal and send it on a worker,
// then show the ID, the key and the address with their copy buttons and the audit dialog.

#include "controllers/app_controller.h"
#include "views/dashboard_audit_dialog.h"
#include "views/dashboard_enlaces.h"
#include "views/dashboard_figures.h"
#include "views/dashboard_palette.h"
#include "views/dashboard_resumen_envio.h"
#include "views/dashboard_tabs.h"
#include "views/fila_adaptable.h"
#include "views/file_picker.h"
#include "views/lista_desplegable.h"
#include "views/main_window.h"
#include "views/receptor_arrastre.h"
#include "views/theme.h"
#include "views/widgets.h"

#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPromise>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace velquin::views::dashboard {

namespace {

using namespace material;

// The cause of a failed upload or registration, in the user's words; empty when unknown.
QString causa_en_palabras(CausaFallo causa) {
  switch (causa) {
    case CausaFallo::sin_conexion:
      return QStringLiteral(
          "no hay conexión con el servidor; comprueba tu conexión a internet y vuelve a "
          "intentarlo");
    case CausaFallo::sesion_caducada:
      return QStringLiteral("la sesión ha caducado; cierra Velquin y vuelve a entrar");
    case CausaFallo::demasiado_grande:
      return QStringLiteral("el archivo es demasiado grande para el proyecto del servidor");
    case CausaFallo::rechazado:
      return QStringLiteral("el servidor rechazó el paquete");
    case CausaFallo::servidor:
      return QStringLiteral("el servidor ha tenido un fallo; vuelve a intentarlo en un rato");
    case CausaFallo::local:
      return QStringLiteral("algo ha fallado en este equipo; vuelve a intentarlo");
    case CausaFallo::ninguna:
      break;
  }
  return {};
}

// Red-bar text for a send that returned no result: one sentence naming the step that failed
// and, for the network steps, why. The technical detail goes to standard output instead.
QString mensaje_fallo(const ResultadoEnvio& r) {
  switch (r.fallo) {
    case FalloEnvio::demasiado_grande:
      return QStringLiteral(
          "Vaya, el archivo es demasiado grande: supera el límite de 1 GB por envío.");
    case FalloEnvio::sellado:
      return QStringLiteral(
          "Vaya, no se ha podido blindar el archivo: comprueba que sigue en su carpeta, que "
          "puedes leerlo y que queda espacio en el disco.");
    case FalloEnvio::lectura_paquete:
      return QStringLiteral(
          "Vaya, no se ha podido leer el paquete cifrado que se acaba de crear junto al archivo.");
    case FalloEnvio::subida:
    case FalloEnvio::registro: {
      QString paso = r.fallo == FalloEnvio::subida
                         ? QStringLiteral("Vaya, no se ha podido subir el paquete cifrado")
                         : QStringLiteral("Vaya, no se ha podido registrar el paquete en la nube");
      const QString causa = causa_en_palabras(r.causa);
      return causa.isEmpty() ? paso + QLatin1Char('.')
                             : paso + QStringLiteral(": ") + causa + QLatin1Char('.');
    }
    default:
      break;
  }
  return QStringLiteral("Vaya, el envío no se ha podido completar por un fallo inesperado.");
}

// The diagnostic line of a failed send, with anything shaped like a session token blanked
// (a server's message might quote one).
std::string detalle_para_diagnostico(const std::string& detalle) {
  static const QRegularExpression kToken(QStringLiteral(R"(eyJ[\w-]*\.[\w-]*\.[\w-]*)"));
  return QString::fromStdString(detalle).replace(kToken, QStringLiteral("[token]")).toStdString();
}

// Amber-bar text for a send that went up but left something undone afterwards.
QString mensaje_avisos(const std::vector<std::string>& avisos) {
  QStringList partes;
  for (const auto& a : avisos) partes << QString::fromStdString(a);
  return QStringLiteral("Paquete enviado, guarda el ID y la Llave. Pero: ") +
         partes.join(QStringLiteral(" "));
}

Caja* tarjeta_paso(const QString& nombre, const QColor& borde) {
  auto* c = new Caja;
  c->setObjectName(nombre);
  c->fondo(BG_CARD).relleno(35).radio(24).borde(1, borde);
  c->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return c;
}

QWidget* fila_centrada(QWidget* hijo, QWidget* otro = nullptr, int espaciado = 10) {
  auto* f = new QWidget;
  auto* l = new QHBoxLayout(f);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(espaciado);
  l->addStretch(1);
  l->addWidget(hijo, 0, Qt::AlignVCenter);
  if (otro) l->addWidget(otro, 0, Qt::AlignVCenter);
  l->addStretch(1);
  return f;
}

// The state and handlers of one transfer tab. A child of the tab's column.
class Transferencia : public QObject {
 public:
  Transferencia(Panel& panel, QWidget* columna) : QObject(columna), panel_(panel) {}

  Panel& panel_;
  std::optional<QString> ruta_seleccionada;
  // The base name of the file of the send running, and of the last one shown (for its links).
  QString nombre_en_envio;
  QString nombre_enviado;
  // A pick within the limit that no send has used yet.
  bool eleccion_lista = false;
  bool enviando = false;

  Caja* drop_zone = nullptr;
  Caja* tarjeta_archivo_vista = nullptr;
  Icono* icono_archivo = nullptr;
  // CHECK_CIRCLE for an accepted pick, ERROR_OUTLINE for one that cannot be sent.
  Icono* icono_estado_archivo = nullptr;
  QLabel* texto_nombre_archivo = nullptr;
  QLabel* texto_peso_archivo = nullptr;
  Boton* boton_enviar = nullptr;
  Boton* boton_cancelar = nullptr;
  std::shared_ptr<Cancelacion> cancelacion;
  AnilloProgreso* cargando = nullptr;
  QLabel* progreso_subida = nullptr;
  CampoTexto* texto_id = nullptr;
  CampoTexto* texto_llave = nullptr;
  QComboBox* opciones_tiempo = nullptr;
  QComboBox* opciones_descargas = nullptr;
  ResumenEnvio* resumen = nullptr;
  Caja* panel_resultados = nullptr;
  DialogoAuditoria* dialogo_prueba = nullptr;
  QFutureWatcher<ResultadoEnvio>* envio = nullptr;

  void al_seleccionar(const QStringList& rutas) {
    if (rutas.isEmpty()) return;
    const QString ruta = rutas.first();
    ruta_seleccionada = ruta;

    eleccion_lista = false;
    const QFileInfo info(ruta);
    if (info.exists() && info.isFile()) {
      const auto bytes = static_cast<std::uint64_t>(info.size());
      texto_nombre_archivo->setText(info.fileName());
      QString peso = texto_tamano(bytes);
      if (bytes > LIMITE_BYTES) {
        tarjeta_archivo_vista->borde(1, RED_400);
        icono_archivo->set_color(RED_400);
        peso += QStringLiteral(" (Supera límite de %1 GB)").arg(LIMITE_GB);
        marcar_estado(false);
      } else {
        tarjeta_archivo_vista->borde(1, ACCENT);
        icono_archivo->set_color(ACCENT_GLOW);
        marcar_estado(true);
        eleccion_lista = true;
      }
      texto_peso_archivo->setText(peso);
      texto_peso_archivo->show();
      drop_zone->hide();
      tarjeta_archivo_vista->show();
    } else {
      // The size could not be read: say so on the card, which is shown even on a first pick.
      texto_nombre_archivo->setText(QStringLiteral("Error al leer archivo"));
      texto_peso_archivo->clear();
      texto_peso_archivo->hide();  // the message alone, centred beside the icon
      tarjeta_archivo_vista->borde(1, RED_400);
      icono_archivo->set_color(RED_400);
      marcar_estado(false);
      drop_zone->hide();
      tarjeta_archivo_vista->show();
    }
    // A pick made while a send runs enables the button only once that send has ended.
    boton_enviar->setEnabled(eleccion_lista && !enviando);
    panel_.refrescar();
  }

  void marcar_estado(bool aceptado) {
    icono_estado_archivo->set_identificador(aceptado ? QStringLiteral("CHECK_CIRCLE")
                                                     : QStringLiteral("ERROR_OUTLINE"));
    icono_estado_archivo->set_color(aceptado ? GREEN_400 : RED_400);
  }

  void ejecutar_envio() {
    if (!ruta_seleccionada || enviando) return;

    enviando = true;
    eleccion_lista = false;
    boton_enviar->setEnabled(false);
    progreso_subida->clear();
    progreso_subida->hide();
    cargando->show();
    cancelacion = std::make_shared<Cancelacion>();
    boton_cancelar->setEnabled(true);
    boton_cancelar->show();
    panel_.page.marcar_envio(this, [this] { cancelar_envio(); });
    panel_.refrescar();
    mostrar_en_pantalla(cargando);  // the busy state is seen, whatever the window's height

    nombre_en_envio = QFileInfo(*ruta_seleccionada).fileName();
    const int horas = opciones_tiempo->currentData().toString().toInt();
    const int limite = opciones_descargas->currentData().toInt();
    const std::string ruta = QFile::encodeName(*ruta_seleccionada).toStdString();
    std::shared_ptr<AppController> controlador = panel_.controlador;

    envio->setFuture(
        QtConcurrent::run([controlador, ruta, horas, limite,
                           cancelacion = cancelacion](QPromise<ResultadoEnvio>& promesa) {
          promesa.setProgressRange(0, 100);
          ResultadoEnvio r;
          try {
            r = controlador->enviar_archivo(
                ruta, horas,
                [&promesa](std::uint64_t enviados, std::uint64_t total) {
                  const int pct = total == 0 ? 100 : static_cast<int>(enviados * 100 / total);
                  promesa.setProgressValue(pct);
                },
                cancelacion.get(), limite);
          } catch (const std::exception& e) {
            r = ResultadoEnvio{};
            r.detalle = e.what();
          } catch (...) {
            r = ResultadoEnvio{};
          }
          promesa.addResult(std::move(r));
        }));
  }

  // The worker sees the request within a second; its result then says the send was cancelled.
  void cancelar_envio() {
    if (!enviando || !cancelacion) return;
    cancelacion->cancelar();
    boton_cancelar->setEnabled(false);
    panel_.refrescar();
  }

  void mostrar_progreso(int pct) {
    if (!enviando) return;
    progreso_subida->setText(QStringLiteral("Subiendo %1 %").arg(pct));
    progreso_subida->show();
  }

  // On the GUI thread, once the worker has ended.
  void aplicar_resultado() {
    ResultadoEnvio r;
    if (envio->future().resultCount() > 0) r = envio->result();
    // A cancel that came after the package was out: it is withdrawn before anything is shown.
    if (r.datos && cancelacion && cancelacion->pedida()) return retirar(std::move(r));
    enviando = false;
    cargando->hide();
    progreso_subida->hide();
    boton_cancelar->hide();
    cancelacion.reset();

    if (r.datos) {
      mostrar_envio(r);
    } else if (r.fallo == FalloEnvio::cancelado && r.avisos.empty()) {
      panel_.page.notificar(QStringLiteral("Envío cancelado. No se ha guardado nada."), GREY_800);
    } else if (r.fallo == FalloEnvio::cancelado) {
      QStringList partes;
      for (const auto& a : r.avisos) partes << QString::fromStdString(a);
      panel_.page.notificar(
          QStringLiteral("Envío cancelado, pero: ") + partes.join(QStringLiteral(" ")), AMBER);
    } else {
      std::cout << "No se pudo completar el envío: "
                << detalle_para_diagnostico(r.detalle.empty() ? "sin detalle" : r.detalle)
                << std::endl;
      panel_.page.notificar(mensaje_fallo(r), RED);
    }
    boton_enviar->setEnabled(eleccion_lista);
    panel_.refrescar();
    panel_.page.terminar_envio(
        this,
        r.datos ? QStringLiteral("El envío ha terminado: guarda el ID y la Llave.") : QString());
  }

  // Withdraws a package whose send was cancelled too late (revoked, its object and its history
  // entry removed), on a worker; then the window may close. When that fails the results are
  // shown after all, so that the ID and key of a live package are not lost.
  void retirar(ResultadoEnvio r) {
    cancelacion.reset();
    boton_cancelar->setEnabled(false);
    auto* vigia = new QFutureWatcher<Revocacion>(this);
    const std::string id = r.datos->id_paquete;
    QObject::connect(vigia, &QFutureWatcherBase::finished, this, [this, vigia, r = std::move(r)] {
      const Revocacion hecho = vigia->result();
      vigia->deleteLater();
      enviando = false;
      cargando->hide();
      progreso_subida->hide();
      boton_cancelar->hide();
      if (hecho == Revocacion::revocado) {
        panel_.page.notificar(
            QStringLiteral("Envío cancelado. El paquete se ha retirado del servidor."), GREY_800);
        try {
          panel_.sincronizar_datos_reales();
        } catch (...) {
        }
      } else {
        mostrar_envio(r);
        panel_.page.notificar(
            QStringLiteral("El envío terminó antes de cancelarse y no se ha podido retirar: "
                           "guarda el ID y la Llave."),
            RED);
      }
      boton_enviar->setEnabled(eleccion_lista);
      panel_.refrescar();
      panel_.page.terminar_envio(this, {}, hecho == Revocacion::revocado);
    });
    vigia->setFuture(QtConcurrent::run([controlador = panel_.controlador, id] {
      try {
        return controlador->retirar_envio(id).estado;
      } catch (const std::exception& e) {
        // Revoked, but the history entry stayed.
        std::cout << "No se pudo borrar el envío del historial: " << e.what() << std::endl;
        return Revocacion::revocado;
      }
    }));
  }

  void mostrar_envio(const ResultadoEnvio& r) {
    {
      texto_id->setText(QString::fromStdString(r.datos->id_paquete));
      texto_llave->setText(QString::fromStdString(r.datos->llave_acceso));
      nombre_enviado = nombre_en_envio;
      // Where a narrow window cuts the ID, its start shows.
      texto_id->editor()->setCursorPosition(0);
      texto_llave->editor()->setCursorPosition(0);
      if (texto_llave->revelado() && texto_llave->revelar()) texto_llave->revelar()->click();
      dialogo_prueba->set_muestra(QString::fromStdString(r.datos->muestra_auditoria));
      resumen->mostrar(*r.datos);
      panel_resultados->show();
      // The keyboard and a screen reader go on at the result, not at the start of the window.
      texto_id->editor()->setFocus(Qt::OtherFocusReason);
      mostrar_resultados_en_pantalla();
      if (!r.avisos.empty()) panel_.page.notificar(mensaje_avisos(r.avisos), AMBER);
      try {
        panel_.sincronizar_datos_reales();
      } catch (const std::exception& e) {
        panel_.page.notificar(
            QStringLiteral("No se ha podido leer el historial local: %1").arg(e.what()), RED);
      }
    }
  }

  // In a short window the results lie below the fold: once laid out, scroll them into view.
  void mostrar_resultados_en_pantalla() { mostrar_en_pantalla(panel_resultados); }
  void mostrar_en_pantalla(QWidget* que) {
    QTimer::singleShot(0, que, [panel = que] {
      for (QWidget* w = panel->parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
          area->ensureWidgetVisible(panel, 0, 0);
          return;
        }
      }
    });
  }

  void copiar(const QString& texto, const QString& msg) {
    QGuiApplication::clipboard()->setText(texto);
    panel_.page.notificar(msg + QStringLiteral(" copiado al portapapeles"), ACCENT);
    panel_.refrescar();
  }

  // The link to the package shown, with its key or without it.
  void copiar_enlace(bool con_llave) {
    const std::string id = texto_id->text().toStdString();
    const std::string nombre = nombre_enviado.toStdString();
    const AppController& c = *panel_.controlador;
    if (con_llave) {
      copiar(
          QString::fromStdString(c.enlace_completo(id, texto_llave->text().toStdString(), nombre)),
          QStringLiteral("Enlace completo"));
    } else {
      copiar(QString::fromStdString(c.enlace_sin_llave(id, nombre)),
             QStringLiteral("Enlace sin llave"));
    }
  }

  void abrir_prueba_cifrado(QWidget* boton) {
    dialogo_prueba->abrir(boton);
    panel_.refrescar();
  }
};

}  // namespace

QWidget* construir_transferencia(Panel& panel) {
  auto* col = new QWidget;
  col->setObjectName(QStringLiteral("columna_transferencia"));
  auto* t = new Transferencia(panel, col);
  t->setObjectName(QStringLiteral("transferencia"));
  // Where this backend's receiving page is (the controller's choice).
  const QString web_url = QString::fromStdString(panel.controlador->direccion_web());
  auto* l = new QVBoxLayout(col);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);

  // 1. Title.
  l->addWidget(texto(QStringLiteral("Kordane (Módulo de Blindaje)"), 28, WHITE, QFont::Black));

  // 2. Guide banner.
  l->addSpacing(10);
  auto* banner = new Caja;
  banner->setObjectName(QStringLiteral("banner_explicativo_transfer"));
  banner->fondo(con_opacidad(ACCENT, 0.1))
      .borde(1, con_opacidad(ACCENT, 0.3))
      .radio(16)
      .relleno(20);
  auto* lb = fila(banner, 10);
  auto* ayuda = new QWidget;
  auto* lay = new QHBoxLayout(ayuda);
  lay->setContentsMargins(0, 0, 10, 0);
  lay->addWidget(new Icono(QStringLiteral("HELP_OUTLINE"), 28, ACCENT_GLOW));
  lb->addWidget(ayuda, 0, Qt::AlignTop);
  auto* guia = new QWidget;
  auto* lg = new QVBoxLayout(guia);
  lg->setContentsMargins(0, 0, 0, 0);
  lg->setSpacing(4);
  lg->addWidget(texto(QStringLiteral("Guía rápida de envío seguro:"), 15, WHITE, QFont::Bold));
  for (const QString& linea :
       {QStringLiteral("1. Selecciona tu archivo confidencial y elige el tiempo de "
                       "autodestrucción (Ej: 24 Horas)."),
        QStringLiteral("2. Al pulsar 'Blindar', tu ordenador lo encriptará y te devolverá un ID "
                       "público y una Llave secreta."),
        QStringLiteral("3. Pásale a tu contacto el ID, la Llave y el enlace (%1). Ellos lo "
                       "desencriptarán allí.")
            .arg(web_url)}) {
    auto* p = new Parrafo(linea, fuente(13), WHITE70, 1000);
    p->setObjectName(QStringLiteral("guia_transfer_%1").arg(lg->count()));
    lg->addWidget(p);
  }
  guia->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lb->addWidget(guia, 1, Qt::AlignTop);
  l->addWidget(banner);
  l->addSpacing(25);

  // 3. The two step cards, side by side while each is wide enough for a whole package ID in
  // the results panel (with its copy button and the paddings around it), else one above the
  // other.
  // The ID row: the ID at text size 12, the editor's 2 + 2 and the field's 12 + 12 around it,
  // spacing 4, the 36-wide copy button and a little slack; then the panel's padding 25 and
  // the card's 35 on both sides.
  const int ancho_fila_id =
      QFontMetrics(fuente(12))
          .horizontalAdvance(QStringLiteral("00000000-0000-4000-8000-000000000000")) +
      4 + 24 + 4 + 36 + 8;
  const int ancho_tarjeta = ancho_fila_id + 2 * 25 + 2 * 35;
  auto* tarjetas = new FilaAdaptable(2 * ancho_tarjeta + 30, 30);
  tarjetas->setObjectName(QStringLiteral("fila_tarjetas_transfer"));
  QBoxLayout* lt = tarjetas->caja();

  // Step 1: the file.
  auto* paso1 = tarjeta_paso(QStringLiteral("tarjeta_paso1"), BORDER_GLOW);
  auto* l1 = columna(paso1, 10);
  l1->addWidget(texto(QStringLiteral("Paso 1: Añadir Archivo"), 20, WHITE, QFont::Bold), 0,
                Qt::AlignHCenter);
  auto* sub1 = new Parrafo(QStringLiteral("Sube y blinda archivos confidenciales. Nada sale de tu "
                                          "dispositivo sin cifrar."),
                           fuente(13), TEXT_MUTED, 1000);
  sub1->set_alineacion(Qt::AlignHCenter);
  l1->addWidget(sub1);
  l1->addSpacing(20);

  t->drop_zone = new Caja;
  t->drop_zone->setObjectName(QStringLiteral("drop_zone"));
  t->drop_zone->fondo(con_opacidad(BG_ROOT, 0.3)).borde(2, BORDER_GLOW).radio(24);
  t->drop_zone->setFixedHeight(220);
  auto* ldz = columna(t->drop_zone, 10);
  ldz->setAlignment(Qt::AlignCenter);
  auto* tile = new Caja;
  tile->fondo(con_opacidad(ACCENT_GLOW, 0.1)).radio(45).relleno(20);
  auto* ltile = columna(tile);
  auto* icon_status = new Icono(QStringLiteral("SHIELD_OUTLINED"), 50, ACCENT_GLOW);
  icon_status->setObjectName(QStringLiteral("icon_status"));
  ltile->addWidget(icon_status);
  ldz->addWidget(tile, 0, Qt::AlignHCenter);
  auto* text_status =
      texto(QStringLiteral("Selecciona tu archivo confidencial"), 16, WHITE, QFont::Bold);
  text_status->setObjectName(QStringLiteral("text_status"));
  ldz->addWidget(text_status, 0, Qt::AlignHCenter);
  auto* subtext_status =
      texto(QStringLiteral("Máximo %1 GB por envío").arg(LIMITE_GB), 12, TEXT_MUTED);
  subtext_status->setObjectName(QStringLiteral("subtext_status"));
  ldz->addWidget(subtext_status, 0, Qt::AlignHCenter);
  l1->addWidget(t->drop_zone);

  t->tarjeta_archivo_vista = new Caja;
  t->tarjeta_archivo_vista->setObjectName(QStringLiteral("tarjeta_archivo_vista"));
  t->tarjeta_archivo_vista->fondo(con_opacidad(WHITE, 0.05))
      .radio(12)
      .relleno(15)
      .borde(1, con_opacidad(WHITE, 0.1));
  auto* lcard = fila(t->tarjeta_archivo_vista, 10);
  auto* tile_archivo = new Caja;
  tile_archivo->fondo(con_opacidad(ACCENT, 0.2)).radio(8).relleno(10);
  t->icono_archivo = new Icono(QStringLiteral("INSERT_DRIVE_FILE_OUTLINED"), 30, WHITE);
  t->icono_archivo->setObjectName(QStringLiteral("icono_archivo"));
  columna(tile_archivo)->addWidget(t->icono_archivo);
  lcard->addWidget(tile_archivo, 0, Qt::AlignVCenter);
  auto* datos = new QWidget;
  auto* ldatos = new QVBoxLayout(datos);
  ldatos->setContentsMargins(0, 0, 0, 0);
  ldatos->setSpacing(2);
  t->texto_nombre_archivo = texto(QString(), 14, WHITE, QFont::Bold);
  t->texto_nombre_archivo->setObjectName(QStringLiteral("texto_nombre_archivo"));
  t->texto_nombre_archivo->setMaximumWidth(250);
  t->texto_nombre_archivo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  t->texto_nombre_archivo->setWordWrap(false);
  t->texto_peso_archivo = texto(QString(), 11, TEXT_MUTED);
  t->texto_peso_archivo->setObjectName(QStringLiteral("texto_peso_archivo"));
  t->texto_peso_archivo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The over-limit note may take a second line in a narrow card rather than be cut.
  t->texto_peso_archivo->setWordWrap(true);
  ldatos->addWidget(t->texto_nombre_archivo);
  ldatos->addWidget(t->texto_peso_archivo);
  lcard->addWidget(datos, 1, Qt::AlignVCenter);
  t->icono_estado_archivo = new Icono(QStringLiteral("CHECK_CIRCLE"), 20, GREEN_400);
  t->icono_estado_archivo->setObjectName(QStringLiteral("icono_estado_archivo"));
  lcard->addWidget(t->icono_estado_archivo, 0, Qt::AlignVCenter);
  t->tarjeta_archivo_vista->hide();
  l1->addWidget(t->tarjeta_archivo_vista);
  l1->addSpacing(10);

  auto* boton_seleccionar =
      boton_relleno(QStringLiteral("Examinar mi Equipo"), QStringLiteral("FOLDER_OPEN"),
                    con_opacidad(WHITE, 0.1), WHITE);
  boton_seleccionar->setObjectName(QStringLiteral("boton_seleccionar"));
  l1->addWidget(fila_centrada(boton_seleccionar));
  l1->addStretch(1);
  lt->addWidget(paso1, 1, Qt::AlignTop);

  // The window's file dialog, created with the dashboard.
  FilePicker* selector = FilePicker::de(&panel.page);
  QObject::connect(boton_seleccionar, &QAbstractButton::clicked, col, [t, selector] {
    selector->abrir(t, [t](const QStringList& rutas) { t->al_seleccionar(rutas); });
  });
  // A file dropped on the card is picked exactly as through the dialog.
  new ReceptorArrastre(
      paso1, [t](const QString& ruta) { t->al_seleccionar({ruta}); },
      [t] {
        t->panel_.page.notificar(QStringLiteral("Suelta un solo archivo."), RED);
        t->panel_.refrescar();
      });

  // Step 2: lifetime and send.
  auto* paso2 = tarjeta_paso(QStringLiteral("tarjeta_paso2"), BORDER_COLOR);
  auto* l2 = columna(paso2, 0);
  l2->addWidget(texto(QStringLiteral("Paso 2: Configuración y Envío"), 20, WHITE, QFont::Bold));
  l2->addSpacing(20);

  auto* vida = new Caja;
  vida->setObjectName(QStringLiteral("caja_tiempo_vida"));
  vida->relleno(20).radio(16).borde(1, BORDER_COLOR).fondo(con_opacidad(BG_ROOT, 0.2));
  auto* lv = columna(vida, 10);
  auto* etiqueta_vida =
      texto(QStringLiteral("Tiempo de Vida (Autodestrucción)"), 13, WHITE, QFont::Bold);
  lv->addWidget(etiqueta_vida);
  // A row of the box's own layout, so that the label and the list are siblings: screen readers
  // on Linux name a list by the label whose buddy it is.
  auto* lfv = new QHBoxLayout;
  lfv->setContentsMargins(0, 0, 0, 0);
  lfv->setSpacing(10);
  lfv->addWidget(new Icono(QStringLiteral("TIMER_OUTLINED"), 24, ACCENT_GLOW), 0, Qt::AlignVCenter);
  t->opciones_tiempo = new ListaDesplegable(TEXT_MUTED);
  t->opciones_tiempo->setObjectName(QStringLiteral("opciones_tiempo"));
  t->opciones_tiempo->setAccessibleName(QStringLiteral("Tiempo de Vida (Autodestrucción)"));
  t->opciones_tiempo->addItem(QStringLiteral("1 Hora"), QStringLiteral("1"));
  t->opciones_tiempo->addItem(QStringLiteral("24 Horas"), QStringLiteral("24"));
  t->opciones_tiempo->addItem(QStringLiteral("7 Días"), QStringLiteral("168"));
  t->opciones_tiempo->setCurrentIndex(1);
  t->opciones_tiempo->setFont(fuente(13));
  t->opciones_tiempo->setMaximumWidth(300);
  t->opciones_tiempo->setMinimumHeight(48);
  t->opciones_tiempo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  t->opciones_tiempo->setView(new QListView);
  t->opciones_tiempo->setStyleSheet(
      QStringLiteral("QComboBox { border: 1px solid %1; border-radius: 12px; padding: 0 14px;"
                     " color: white; background: transparent; }"
                     "QComboBox:focus { border-color: %2; }"
                     "QComboBox::drop-down { border: none; width: 32px; }"
                     "QComboBox::down-arrow { image: none; width: 0; }"
                     "QComboBox QAbstractItemView { background: %3; color: white;"
                     " selection-background-color: %4; border: 1px solid %1; outline: none; }"
                     "QComboBox QAbstractItemView::item { min-height: 36px; padding: 0 10px; }")
          .arg(css(BORDER_COLOR), css(ACCENT), css(BG_CARD), css(con_opacidad(ACCENT, 0.4))));
  lfv->addWidget(t->opciones_tiempo, 1, Qt::AlignVCenter);
  lv->addLayout(lfv);
  etiqueta_vida->setBuddy(t->opciones_tiempo);
  t->opciones_descargas = lista_descargas(lv, t->opciones_tiempo);
  l2->addWidget(vida);
  l2->addSpacing(10);

  auto* aviso = new Caja;
  aviso->setObjectName(QStringLiteral("aviso_zero_knowledge"));
  aviso->relleno(15).radio(12).fondo(con_opacidad(AMBER, 0.1));
  auto* la = fila(aviso, 10);
  la->addWidget(new Icono(QStringLiteral("LOCK"), 20, AMBER), 0, Qt::AlignVCenter);
  auto* aviso_texto = new Parrafo(QStringLiteral("Cifrado Zero-Knowledge activado. Velquin nunca "
                                                 "tiene acceso a la llave."),
                                  fuente(11), AMBER, 1000);
  la->addWidget(aviso_texto, 1, Qt::AlignVCenter);
  l2->addWidget(aviso);
  l2->addSpacing(20);

  t->boton_enviar = boton_relleno(QStringLiteral("Blindar y Enviar Enlace Seguro"),
                                  QStringLiteral("SHIELD"), ACCENT, WHITE);
  t->boton_enviar->setObjectName(QStringLiteral("boton_enviar"));
  t->boton_enviar->radio(12).relleno(QMargins(20, 20, 20, 20));
  t->boton_enviar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  t->boton_enviar->setMinimumWidth(0);
  t->boton_enviar->setEnabled(false);
  l2->addWidget(t->boton_enviar);
  l2->addSpacing(10);

  t->cargando = new AnilloProgreso(30, ACCENT, 3);
  t->cargando->setObjectName(QStringLiteral("cargando"));
  t->cargando->hide();
  t->progreso_subida = texto(QString(), 13, WHITE70, QFont::Bold);
  t->progreso_subida->setObjectName(QStringLiteral("progreso_subida"));
  t->progreso_subida->hide();
  l2->addWidget(fila_centrada(t->cargando, t->progreso_subida));
  t->boton_cancelar = boton_relleno(QStringLiteral("Cancelar envío"), QStringLiteral("CLOSE"),
                                    con_opacidad(WHITE, 0.1), WHITE);
  t->boton_cancelar->setObjectName(QStringLiteral("boton_cancelar"));
  t->boton_cancelar->radio(10);
  t->boton_cancelar->hide();
  l2->addSpacing(10);
  l2->addWidget(t->boton_cancelar, 0, Qt::AlignHCenter);
  l2->addSpacing(10);

  // Results panel.
  t->panel_resultados = new Caja;
  t->panel_resultados->setObjectName(QStringLiteral("panel_resultados"));
  t->panel_resultados->relleno(25)
      .radio(24)
      .fondo(con_opacidad(ACCENT, 0.05))
      .borde(1, con_opacidad(ACCENT, 0.3));
  auto* lr = columna(t->panel_resultados, 10);
  lr->addWidget(texto(QStringLiteral("¡BLINDAJE COMPLETADO!"), 14, ACCENT_GLOW, QFont::Black), 0,
                Qt::AlignHCenter);

  auto campo_resultado = [](const QString& nombre, const QString& etiqueta, const QColor& color,
                            bool secreto) {
    OpcionesCampo op;
    op.etiqueta = etiqueta;
    op.ancho = 340;
    op.alto = 56;
    op.tamano_texto = 12;
    op.radio = 12;
    op.relleno = BG_ROOT;
    op.borde = BORDER_COLOR;
    op.borde_foco = ACCENT;
    op.cursor = ACCENT;
    op.color_texto = color;
    op.contrasena = secreto;
    auto* c = new CampoTexto(op);
    c->setObjectName(nombre);
    c->editor()->setReadOnly(true);
    c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return c;
  };
  auto boton_copiar = [](const QString& nombre, int tamano, const QColor& color,
                         const QString& ayuda) {
    auto* b = boton_icono(QStringLiteral("COPY"), tamano, color, ayuda);
    b->setObjectName(nombre);
    return b;
  };

  t->texto_id = campo_resultado(QStringLiteral("texto_id"),
                                QStringLiteral("ID SEGUIMIENTO (Público)"), WHITE, false);
  auto* copiar_id =
      boton_copiar(QStringLiteral("boton_copiar_id"), 20, ACCENT_GLOW, QStringLiteral("Copiar ID"));
  lr->addWidget(fila_centrada(t->texto_id, copiar_id, 4));
  t->texto_llave = campo_resultado(QStringLiteral("texto_llave"),
                                   QStringLiteral("LLAVE MAESTRA (Privada)"), GREEN_400, true);
  auto* copiar_llave = boton_copiar(QStringLiteral("boton_copiar_llave"), 20, ACCENT_GLOW,
                                    QStringLiteral("Copiar Llave"));
  lr->addWidget(fila_centrada(t->texto_llave, copiar_llave, 4));

  lr->addSpacing(10);
  auto* direccion = new Caja;
  direccion->setObjectName(QStringLiteral("caja_direccion"));
  direccion->fondo(con_opacidad(WHITE, 0.1)).radio(10).relleno(15);
  auto* ld = columna(direccion, 6);
  auto* dile = new Parrafo(QStringLiteral("Dile a tu contacto que abra esta web:"), fuente(12),
                           WHITE70, 1000);
  dile->set_alineacion(Qt::AlignHCenter);
  ld->addWidget(dile);
  auto* url = texto(web_url, 14, WHITE, QFont::Bold);
  url->setObjectName(QStringLiteral("texto_web_url"));
  url->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* fila_url = new QWidget;
  auto* lu = new QHBoxLayout(fila_url);
  lu->setContentsMargins(0, 0, 0, 0);
  lu->setSpacing(6);
  lu->addStretch(1);
  lu->addWidget(new Icono(QStringLiteral("LANGUAGE"), 16, WHITE54), 0, Qt::AlignVCenter);
  lu->addWidget(url, 0, Qt::AlignVCenter);
  auto* copiar_url = boton_copiar(QStringLiteral("boton_copiar_web"), 16, WHITE54,
                                  QStringLiteral("Copiar enlace web"));
  lu->addWidget(copiar_url, 0, Qt::AlignVCenter);
  lu->addStretch(1);
  ld->addWidget(fila_url);
  lr->addWidget(direccion);
  const AccionesEnlace enlaces = construir_acciones_enlace();
  lr->addWidget(enlaces.fila);
  lr->addSpacing(10);

  auto* boton_prueba =
      boton_relleno(QStringLiteral("Auditoría: Ver Carga Cifrada"), QStringLiteral("SHIELD_MOON"),
                    con_opacidad(WHITE, 0.1), WHITE);
  boton_prueba->setObjectName(QStringLiteral("boton_prueba_cifrado"));
  boton_prueba->radio(10);
  lr->addWidget(boton_prueba, 0, Qt::AlignHCenter);
  t->resumen = new ResumenEnvio(panel);
  lr->addWidget(t->resumen);
  t->panel_resultados->hide();
  l2->addWidget(t->panel_resultados);
  l2->addStretch(1);
  lt->addWidget(paso2, 1, Qt::AlignTop);
  l->addWidget(tarjetas);

  // The audit dialog lies over the whole window while open.
  t->dialogo_prueba = new DialogoAuditoria(col);
  t->dialogo_prueba->setObjectName(QStringLiteral("dialogo_prueba"));

  // The worker's end and its progress reach the GUI thread through the watcher.
  t->envio = new QFutureWatcher<ResultadoEnvio>(t);
  t->envio->setObjectName(QStringLiteral("envio"));
  QObject::connect(t->envio, &QFutureWatcherBase::progressValueChanged, t,
                   [t](int pct) { t->mostrar_progreso(pct); });
  QObject::connect(t->envio, &QFutureWatcherBase::finished, t, [t] { t->aplicar_resultado(); });

  QObject::connect(t->boton_enviar, &QAbstractButton::clicked, t, [t] { t->ejecutar_envio(); });
  QObject::connect(t->boton_cancelar, &QAbstractButton::clicked, t, [t] { t->cancelar_envio(); });
  QObject::connect(copiar_id, &QAbstractButton::clicked, t,
                   [t] { t->copiar(t->texto_id->text(), QStringLiteral("ID")); });
  QObject::connect(copiar_llave, &QAbstractButton::clicked, t,
                   [t] { t->copiar(t->texto_llave->text(), QStringLiteral("Llave")); });
  QObject::connect(copiar_url, &QAbstractButton::clicked, t,
                   [t, web_url] { t->copiar(web_url, QStringLiteral("Enlace web")); });
  QObject::connect(enlaces.completo, &QAbstractButton::clicked, t, [t] { t->copiar_enlace(true); });
  QObject::connect(enlaces.sin_llave, &QAbstractButton::clicked, t,
                   [t] { t->copiar_enlace(false); });
  QObject::connect(boton_prueba, &QAbstractButton::clicked, t,
                   [t, boton_prueba] { t->abrir_prueba_cifrado(boton_prueba); });
  QObject::connect(t->dialogo_prueba, &DialogoAuditoria::cerrado, t,
                   [t] { t->panel_.refrescar(); });
  return col;
}

}  // namespace velquin::views::dashboard
